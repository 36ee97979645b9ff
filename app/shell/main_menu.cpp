/*
 * Turns the XML menu description into menus on the screen. Menu_Main finds the root node and hands
 * it to Menu_Walk again and again; Menu_Walk checks the node's login demand, has Menu_Build make a
 * menu of its children and runs it, and the chosen item leads to a nested Menu_Walk on that child.
 * A node without named children is a leaf, whose function names go to Menu_CallFunction. Menu
 * items carry bare pointers to XML nodes, so the tree has to stay loaded as long as menus run.
 */
#include "main_menu.h"

#include "dialogs.h"
#include "event_log.h"
#include "form_options.h"
#include "message_box.h"
#include "settings.h"
#include "shared_services.h"
#include "status_line.h"
#include "text_helpers.h"
#include "login_dialog.h"
#include "users.h"
#include "xml_helpers.h"

#include "gxui.h"
#include "image.h"
#include "menu.h"
#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MENU_FILE APP_RES_DIR "main.xml"

namespace {
// The text the loader keeps inside an element, or null.
const char* ElementText(mxml_node_t* node) {
    for (mxml_node_t* c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_OPAQUE) return mxmlGetOpaque(c);
    return nullptr;
}

bool IsElement(mxml_node_t* node, const char* name) {
    if (mxmlGetType(node) != MXML_ELEMENT) return false;
    const char* n = mxmlGetElement(node);
    return n && strcmp(n, name) == 0;
}

// The attribute, else the text of the first child element named upper or lower
// (with withText: the first such element that has text).
const char* NodeItem(mxml_node_t* node, const char* attr, const char* upper, const char* lower,
                            bool withText = false) {
    if (!node) return nullptr;
    // An attribute that is present wins even when empty: name="" gives an empty string, and the
    // child elements are not looked at.
    if (const char* v = mxmlElementGetAttr(node, attr)) return v;
    for (mxml_node_t* c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c)) {
        if (!IsElement(c, upper) && !IsElement(c, lower)) continue;
        const char* text = ElementText(c);
        // Without withText the first matching element settles the result, so an empty one gives
        // null even if a later one has text; with it, empty ones are passed over.
        if (!withText || text) return text;
    }
    return nullptr;
}
} // namespace

const char* Menu_GetName(mxml_node_t* node) { return NodeItem(node, "name", "NAME", "name"); }

const char* Menu_GetImage(mxml_node_t* node) { return NodeItem(node, "image", "IMAGE", "image"); }

uint16_t Menu_GetLogin(mxml_node_t* node) { return Rights_ParseDemand(NodeItem(node, "login", "LOGIN", "login", true)); }

namespace {
const char* MenuFunc(mxml_node_t* node) { return NodeItem(node, "func", "FUNC", "func"); }

bool IsMenuChild(mxml_node_t* node) { return IsElement(node, "MENU") || IsElement(node, "menu"); }

// An image of the resource folder; null when it is refused or cannot be loaded.
gxImage* LoadImage(const char* name) {
    if (!name || !*name) return nullptr;
    if (!App_IsPlainName(name, 1)) {
        Sys_LogLine("Menu_Walk: image '%.60s' refused: not a file of the resource folder", name);
        return nullptr;
    }
    char path[512];
    Str_Format(path, sizeof path, "%s%s", APP_RES_DIR, name);
    return gxImage::CreateFromFile(path);
}

void RunFunction(gxUI* ui, const char* name) {
    EventLog_Text("menu", "call '%s'", name);
    Menu_CallFunction(ui, name);
    Status_ShowWaitCount(ui);
}
} // namespace

// The node's menu of its named MENU children; null for a leaf.
gxMenu* Menu_Build(mxml_node_t* node, int type, unsigned showmode, const char* imageName) {
    gxMenu* menu = nullptr;
    const unsigned short font = type == 0 ? 1 : 0;
    for (mxml_node_t* c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c)) {
        if (!IsMenuChild(c)) continue;
        const char* childName = Menu_GetName(c);
        if (!childName) continue;
        // The menu is made at the first named child, before that child's rights are checked. A
        // node whose entries are all hidden therefore gives an empty menu, not null, and is not
        // taken for a leaf.
        if (!menu) {
            char title[256] = "NONAME MENU";
            if (const char* name = Menu_GetName(node)) Xml_Utf8ToCp1251(name, title, sizeof title);
            menu = new gxMenu(title, imageName ? LoadImage(imageName) : nullptr, (unsigned char)(type & 0xFF));
            menu->SetOption(UI_MENU_OPTIONS);
        }
        const uint16_t demand = Menu_GetLogin(c);
        // Without bit 1 of showmode a protected entry stays visible, and Menu_Walk asks for the
        // login once it is chosen.
        if (demand != 0 && (showmode & 1) && !Rights_Allow(User_GetRights(), demand)) continue;
        char text[256];
        Xml_Utf8ToCp1251(childName, text, sizeof text);
        MENU_ITEM_EXT ext;
        memset(&ext, 0, sizeof ext);
        ext.text = text;
        ext.tag = (intptr_t)c;
        menu->AddItemExt(&ext, LoadImage(Menu_GetImage(c)), font);
    }
    return menu;
}

int Menu_Walk(gxUI* ui, mxml_node_t* parent, mxml_node_t* node, uint16_t inherited) {
    (void)parent;
    if (node) {
        uint16_t mask = Menu_GetLogin(node);
        if (mask != 0 && !Rights_Allow(User_GetRights(), mask)) {
            int rights = User_LoginDialog(ui, "АУТЕНТИФИКАЦИЯ");
            if (rights <= 0) return 0;
            if (!Rights_Allow(uint16_t(rights), mask)) {
                Ui_MessageBox(ui, "ОШИБКА", "НЕДОСТАТОЧНО ПРАВ ДЛЯ ПРОДОЛЖЕНИЯ РАБОТЫ", MB_OK | MB_ALARM);
                return 0;
            }
            // From here the mask holds the rights of the user who logged in, not the node's
            // demand, and is what the nodes below inherit.
            mask = uint16_t(rights);
            Status_ShowUser(ui);
        }
        const char* typeText = mxmlElementGetAttr(node, "type");
        const int type = typeText ? atoi(typeText) : 0;
        const unsigned showmode = Xml_ParseNumber(mxmlElementGetAttr(node, "showmode"));
        const char* imageName = (showmode & 2) ? Menu_GetImage(node) : nullptr;

        if (gxMenu* menu = ui ? Menu_Build(node, type, showmode, imageName) : nullptr) {
            struct Walk {
                mxml_node_t* node;
                // Passed to the chosen child as inherited. Under an open root it is 0, so a child
                // that demands a login logs the user out when it is left; that child hands its own
                // non-zero mask down, so its submenus and functions run one after another under
                // the same login.
                uint16_t mask;
            } walk = {node, mask != 0 ? mask : inherited};
            Ui_RunMenu(ui, menu, [](gxUI* u, MENU_ITEM_EXT* chosen, void* data) {
                auto* w = static_cast<Walk*>(data);
                EventLog_Text("menu", "select '%s'", chosen->text ? chosen->text : "");
                Menu_Walk(u, w->node, (mxml_node_t*)chosen->tag, w->mask);
            }, &walk);
        } else {
            // A leaf runs its own function first, then those of its ITEM children in document
            // order; for these only the func attribute counts, and only the upper-case element
            // name.
            if (const char* func = MenuFunc(node)) RunFunction(ui, func);
            for (mxml_node_t* c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c)) {
                if (!IsElement(c, "ITEM")) continue;
                if (const char* func = mxmlElementGetAttr(c, "func")) RunFunction(ui, func);
            }
        }
    }
    if (inherited == 0) {
        User_Logout();
        Status_ShowUser(ui);
    }
    return 0;
}

namespace {
void FileError(gxUI* ui, const char* format) {
    char text[512];
    Str_Format(text, sizeof text, format, MENU_FILE);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}
} // namespace

mxml_node_t* Menu_FindRoot(gxUI* ui, mxml_node_t** file) {
    *file = nullptr;
    // The settings' menu wins and leaves *file null, so the caller has nothing to free.
    if (mxml_node_t* menu = Settings_GetNode("menu")) return menu;
    int fd = OsOpen(MENU_FILE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FileError(ui, "ФАЙЛ:\n%s\nНЕ НАЙДЕН");
        return nullptr;
    }
    *file = Xml_LoadFd(fd);
    close(fd);
    if (!*file) {
        FileError(ui, "ФАЙЛ:\n%s\nНАРУШЕНА XML СТРУКТУРА");
        return nullptr;
    }
    // Only the top level is searched, and upper-case MENU is not accepted here although it is for
    // submenus. With no match the tree stays in *file for Menu_Main to free.
    for (mxml_node_t* c = mxmlGetFirstChild(*file); c; c = mxmlGetNextSibling(c))
        if (IsElement(c, "MAIN") || IsElement(c, "main") || IsElement(c, "menu")) return c;
    return nullptr;
}

int Menu_Main(gxUI* ui) {
    mxml_node_t* file = nullptr;
    mxml_node_t* root = Menu_FindRoot(ui, &file);
    if (root) {
        // A pass ends when the root menu is left or its login is refused, and the next one starts
        // at once. The loaded file is not freed on this path, because its nodes are in use.
        for (;;) Menu_Walk(ui, nullptr, root, 0);
    }
    FileError(ui, "НЕ НАЙДЕНО ОПИСАНИЕ МЕНЮ\n%s");
    if (file) mxmlDelete(file);
    return -1;
}
