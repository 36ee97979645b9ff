// The screen atlas: every screen template of a resource folder and every kind of
// message box the program shows (with its longest real texts), built in the look
// of the folder's UI description file at one screen size, written as PNGs with one
// contact sheet, and checked: no text cut, no unreadable colour pair, no input
// field hidden by the on-screen keyboard that types into it. QR screens are drawn
// with a real code (the program's longest text of that screen); qr.txt in the
// output folder lists their pictures with the text each holds.
//
//   screen-atlas --res DIR --out DIR [--size 240x320]
//
// Exit status 0 when every screen passes, 1 when one does not (the problems are
// listed on standard output), 2 on a usage or set-up error.
#include <dirent.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "atlas_check.h"
#include "dialogs.h"
#include "exchange_menu.h"
#include "info_screen.h"
#include "login_dialog.h"
#include "open_order.h"
#include "order_file.h"
#include "order_menus.h"
#include "order_registry.h"
#include "order_view.h"
#include "orders.h"
#include "settings.h"
#include "pay_tables.h"
#include "payment_loops.h"
#include "form.h"
#include "framebuffer.h"
#include "gxui.h"
#include "keypad.h"
#include "main_menu.h"
#include "menu.h"
#include "menubox.h"
#include "message_box.h"
#include "multiline.h"
#include "ofd.h"
#include "oism.h"
#include "order_menus.h"
#include "osal.h"
#include "ping.h"
#include "receipt_record.h"
#include "png_capture.h"
#include "static.h"
#include "statusline.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "users.h"
#include "textcut.h"
#include "ui_loader.h"
#include "vkeyboard.h"
#include "xml_helpers.h"

namespace {

const char kResDir[] = "/data/app/MAINAPP/res/";

struct Shot {
    std::string name;
    std::vector<uint32_t> pixels;
    std::vector<std::string> problems;
};

// Rows for lists the program fills at run time, so that the selection shows (their
// colours are checked; their sizes are the program's, checked on the screens it
// builds below). True when a list was given them.
bool fillLists(gxForm* form) {
    bool filled = false;
    static const char* rows[] = {"ПЕРВАЯ СТРОКА", "ВТОРАЯ СТРОКА", "ТРЕТЬЯ СТРОКА"};
    if (gxMenu* menu = dynamic_cast<gxMenu*>(form)) {
        if (!menu->GetFirst()) {
            for (const char* r : rows) menu->AddItem(r, nullptr, 0, menu->GetMenuType() == 0 ? 1 : 0);
            filled = true;
        }
        menu->SelectOnReset(0);
    }
    for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
        if (o->GetType() != GX_TYPE_MENUBOX) continue;
        gxMenuBox* box = static_cast<gxMenuBox*>(o);
        if (box->GetCount() == 0) {
            for (const char* r : rows) box->AddItem(r, nullptr, 0);
            filled = true;
        }
        box->SelectOnReset(0);
    }
    return filled;
}

class Atlas {
public:
    Atlas(gxUI* ui, int w, int h) : ui(ui), w(w), h(h) {}

    // A form the program holds and has added and reset: drawn and checked as it
    // stands, left to the program.
    void shootHeld(const std::string& name, gxForm* form) { shoot(name, form, false, false, true); }

    // Draws the form as the program shows it and records its picture and problems.
    void shoot(const std::string& name, gxForm* form, bool keyboard = false, bool placeholders = false,
               bool held = false) {
        if (!form) {
            shots.push_back({name, {}, {"the screen could not be built"}});
            return;
        }
        if (!held) {
            ui->Add(form);
            form->Reset();
        }
        std::vector<std::string> problems;
        // With the keyboard up for each field that types through it: the field, the
        // title and its close box (and, where there is room, the buttons) in sight.
        for (auto& n : Atlas_CheckKeyboard(form)) problems.push_back(n);
        gxTextCutReset();
        gxVirtualKeyboard* kb = keyboard ? form->GetVirtualKeyboard() : nullptr;
        if (kb) {
            kb->SetParent(gxUI::getFB()); // as the modal loop places it
            // the keyboard up for the last field that types text (the first one
            // lies where the keyboard leaves room; the last often does not)
            gxWidget* last = nullptr;
            for (gxViewObject* o = form->GetFirst(); o; o = form->GetNext(o)) {
                gxWidget* wd = dynamic_cast<gxWidget*>(o);
                if (wd && wd->IsVisible() && wd->IsUseVirtualKeyboard()) last = wd;
            }
            if (last) {
                form->SetFocused(last);
                kb->Activate(last);
            }
        }
        // Twice, as the screen stands after its first redraw: a widget learns on
        // its first drawing whether its text overflows (and shows a scroll bar).
        ui->View(form);
        for (auto& p : Atlas_TakeCuts()) problems.push_back(p);
        gxTextCutReset();
        ui->View(form);
        if (kb && kb->IsActive()) kb->Draw(gxUI::getFB());
        for (auto& p : Atlas_TakeCuts())
            if (std::find(problems.begin(), problems.end(), p) == problems.end()) problems.push_back(p);
        for (auto& p : Atlas_CheckContrast(form)) problems.push_back(p);
        for (auto& p : Atlas_CheckLayout(form)) problems.push_back(p);
        for (auto& p : Atlas_CheckFaces(form)) problems.push_back(p);
        for (auto& p : Atlas_CheckDefault(form)) problems.push_back(p);
        for (auto& p : Atlas_CheckOverflow(form)) problems.push_back(p);
        if (!placeholders)
            for (auto& p : Atlas_CheckLists(form)) problems.push_back(p);
        // the screen as shown: the title, its close box and the buttons in sight
        if (!kb)
            for (auto& p : Atlas_CheckCovered(form, nullptr, nullptr)) problems.push_back(p);
        gxFrameBuffer* fb = gxUI::getFB();
        Shot s{name, std::vector<uint32_t>((size_t)w * h), problems};
        const size_t stride = fb->GetWidthInBytes() / 4;
        for (int y = 0; y < h; ++y)
            memcpy(&s.pixels[(size_t)y * w], fb->GetFrameBuffer() + (size_t)y * stride, (size_t)w * 4);
        if (kb) kb->Reset();
        // A form typed into through the keyboard is finished by touches alone.
        if (!keyboard && form->GetVirtualKeyboard())
            for (auto& p : Atlas_FinishByTouch(ui, form)) s.problems.push_back("touch: " + p);
        shots.push_back(std::move(s));
        if (!held) ui->Del(form);
    }

    gxUI* ui;
    int w, h;
    std::vector<Shot> shots;

};

// Message boxes of every kind the program shows, each with the longest texts the
// program gives that kind (by the lines they take).
struct Box {
    unsigned short flags;
    const char* title;
    const char* text;
};
const Box kBoxes[] = {
    {MB_OK, "ВНИМАНИЕ", "ПАРАМЕТРЫ:\nURL, ID, ИНН, КПП, Имя, Адрес\nОБЯЗАТЕЛЬНЫ ДЛЯ ВВОДА!\n\nСКОРРЕКТИРУЙТЕ ВВОД"},
    {MB_OK, "ВНИМАНИЕ", "ОПЛАТА КАРТОЙ НЕ ПОДДЕРЖИВАЕТСЯ\n\nНЕ УСТАНОВЛЕН МОДУЛЬ ПОДДЕРЖКИ ПЛАТЕЖНЫХ КАРТ"},
    {MB_OK | MB_ALARM, "ОШИБКА", "Сервис ЦРПТ:\nтребуется указать корректный\nаутентификационный токен\nX-API-KEY"},
    {MB_OK | MB_ALARM, "ОШИБКА", "ФАЙЛ РЕЕСТРА ЗНД НЕ НАЙДЕН\n\nЗАГРУЗИТЕ МАРШРУТНЫЙ ЛИСТ"},
    {MB_OK | MB_ALARM, "ВНИМАНИЕ",
     "ПРИ ОПЛАТЕ ЧЕКА ИСПОЛЬЗОВАЛАСЬ СМЕШАННАЯ ОПЛАТА!\n\nЧАСТИЧНЫЙ ВОЗВРАТ НЕ ВОЗМОЖЕН ПРИ СМЕШАННОЙ ОПЛАТЕ!"},
    {MB_OK | MB_CANCEL, "ВНИМАНИЕ",
     "ДЛИТЕЛЬНОСТЬ СМЕНЫ ПРЕВЫСИЛА 24 ЧАСА\n\nНЕОБХОДИМО ЗАКРЫТЬ СМЕНУ\n\n'ОТМЕНА' - ПРОДОЛЖИТЬ РАБОТУ"},
    {MB_OK | MB_CANCEL, "ВНИМАНИЕ",
     "ПРИ ПРОВЕДЕНИИ ПРОЦЕДУРЫ РЕГИСТРАЦИИ ТЕКУЩИЙ ПАРОЛЬ БУДЕТ СБРОШЕН!\n\nПРОДОЛЖИТЬ РЕГИСТРАЦИЮ?"},
    {MB_OK | MB_CANCEL, "ВНИМАНИЕ", "СОЗДАТЬ НОВЫЙ ЧЕК?"},
    {MB_OK | MB_CANCEL, "ВНИМАНИЕ", "СОХРАНИТЬ ЧЕК?"},
    {MB_OK | MB_CANCEL | MB_ALARM, "ВНИМАНИЕ",
     "СЛИШКОМ CЛАБЫЙ ЗАРЯД БАТАРЕИ ДЛЯ ВЫПОЛНЕНИЯ ДЕЙСТВИЯ\nВСЕРАВНО ВЫПОЛНИТЬ КОМАНДУ?"},
    {MB_OK | MB_CANCEL | MB_YES_NO, "ВНИМАНИЕ", "ПОВТОРИТЬ СКАНИРОВАНИЕ МАРКИ?"},
    {MB_OK | MB_CANCEL | MB_YES_NO | MB_DEFAULT_NO, "ВНИМАНИЕ",
     "РЕЗУЛЬТАТ ПРОВЕРКИ МАРКИ ДЛЯ ПОЗИЦИИ 'Молоко 3,2% 1 л' ОТРИЦАТЕЛЬНЫЙ.\n\nОСТАВИТЬ В ЧЕКЕ?"},
    {MB_OK | MB_CANCEL, "ВНИМАНИЕ", "ЗНД 5002 БУДЕТ ОТМЕНЕН!\n\nПОДТВЕРДИТЕ ОПЕРАЦИЮ"},
    {MB_OK, "УСПЕШНО", "ОТЧЕТ УСПЕШНО ВЫГРУЖЕН"},
    {MB_OK | MB_CANCEL | MB_YES_NO | MB_ALARM, "ВНИМАНИЕ", "ИЗЪЯТЬ ПОЗИЦИИ С ОГРАНИЧЕНИЕМ ПО ВОЗРАСТУ?"},
    {MB_CANCEL, "ПОДОЖДИТЕ", "ИДЕТ ОТПРАВКА ОТЧЕТА"},
    {MB_DRAW_ONLY, "ПОДОЖДИТЕ", "ПОДОЖДИТЕ ЗАВЕРШЕНИЯ ПОТОКА ФОНОВОЙ ВЫГРУЗКИ"},
    {MB_DRAW_ONLY | MB_NO_BUTTONS, "ВНИМАНИЕ", "ПОИСК МОДУЛЯ КАРТОЧНЫХ ОПЕРАЦИЙ"},
    {MB_FONT0 | MB_OK, "ВНИМАНИЕ", "НЕ УДАЛОСЬ СОЗДАТЬ ДИАЛОГ (-1)\n\nparvela_dlg_search_goodlist.xml"},
    {MB_FONT0 | MB_OK | MB_ALARM, "ОШИБКА", "В ФАЙЛЕ НАСТРОЕК НЕ НАЙДЕНО ОПИСАНИЙ СОЕДИНЕНИЙ (РАЗДЕЛ 'conn')\nsettings.xml"},
    {MB_FONT0 | MB_JUSTIFY1 | MB_OK, "ИНФОРМАЦИЯ", "ЗАВОДСКОЙ НОМЕР: 0123456789\nВЕРСИЯ ПО: 1.0.0\nФН: 9999078900012345"},
    {MB_FONT0 | MB_JUSTIFY1 | MB_DRAW_ONLY, "ПОДОЖДИТЕ", "ИДЕТ ОБМЕН С СЕРВЕРОМ\nЗАГРУЗКА ЗАКАЗОВ: 12 ИЗ 40"},
    {MB_NO_BUTTONS, "ПОМОЩЬ", "ALPHA+4 полная инф.\nALPHA+3 фильтр\n"},
};

// The longest texts the program shows as a QR code, by template: the fiscal
// receipt's QR text on the receipt's QR screen; a fast-payment link on every
// other (the online payments').
const struct {
    const char* templ;
    const char* text;
} kQrTexts[] = {
    {"common_dlg_qr", "t=20250303T1405&s=99999.99&fn=9999078900012345&i=99999&fp=4294967295&n=1"},
};
const char kQrLink[] =
    "https://qr.nspk.ru/AS10003P3RH0LJ2A9ROO038L6NT5RU1M?type=02&bank=100000000004&sum=9999999&cur=RUB&crc=C08B";

const char* qrTextFor(const std::string& templ) {
    for (const auto& q : kQrTexts)
        if (templ == q.templ) return q.text;
    return kQrLink;
}

bool copyTree(const std::string& from, const std::string& to) {
    std::string cmd = "cp -r '" + from + "/.' '" + to + "'";
    return system(cmd.c_str()) == 0;
}

// The run hook's catch: the first screen the program shows under the current name,
// drawn and checked as it stands; every run answers Escape.
Atlas* g_held = nullptr;
std::string g_heldName;
int heldShot(gxUI*, gxForm* form) {
    if (!g_held || g_heldName.empty()) return UI_STATE_ESCAPE;
    g_held->shootHeld(g_heldName, form);
    // and with its keyboard up, where it types through one
    if (form->GetVirtualKeyboard()) g_held->shoot(g_heldName + "+keyboard", form, true, false, true);
    g_heldName.clear();
    return UI_STATE_ESCAPE;
}

// Templates whose screens the program's own functions draw below (with its own
// title and rows): their bare templates would show made-up rows and titles.
bool drawnByTheProgram(const std::string& templ) {
    for (const char* t : {"parvela_menu_part_rev", "parvela_dlg_edit_part_rev", "parvela_dlg_auth_user",
                          "parvela_dlg_make_sale", "parvela_dlg_order"})
        if (templ == t) return true;
    return false;
}

// The route sheet 101 of the sample back office as the work mode lists it: the
// sample settings' row template over the sample's own order files.
void routeList(Atlas& atlas, gxUI* ui, const std::string& res) {
    const std::string data = "/data/app/MAINAPP/data/", work = data + "work";
    mkdir(OsMapPath(data).c_str(), 0755);
    mkdir(OsMapPath(work).c_str(), 0755);
    std::string cmd = "cp '" + res + "/sample/settings.xml' '" + res + "/sample/users.xml' '" + OsMapPath(data) +
                      "' && cp '" + res + "/sample/backoffice/'SERIAL-101-*.xml '" + OsMapPath(work) + "'";
    if (system(cmd.c_str()) != 0 || !Settings_Load(ui)) {
        atlas.shots.push_back({"route_list", {}, {"the sample's settings and route sheet do not load"}});
        return;
    }
    Str_Copy(Order_WorkState()->workDir, work.c_str(), sizeof Order_WorkState()->workDir);
    mxml_node_t* registry = Xml_LoadFile((work + "/SERIAL-101-r.xml").c_str());
    mxml_node_t* files = registry ? Xml_FindPath(registry, "orderfiles") : nullptr;
    char title[96];
    gxMenu* menu = files ? Order_RouteListMenu(ui, files, true, title, sizeof title) : nullptr;
    if (menu && menu->GetCount() != 3) atlas.shots.push_back({"route_list", {}, {"the program listed no order"}});
    atlas.shoot("route_list", menu);
    if (registry) mxmlDelete(registry);

    // The free cheques' list of three cheques (the order files above stand in for them).
    mxml_node_t* cheques = mxmlNewElement(nullptr, "orderfiles");
    for (const char* n : {"SERIAL-101-5001.xml", "SERIAL-101-5002.xml", "SERIAL-101-5003.xml"})
        mxmlElementSetAttr(mxmlNewElement(cheques, "userfile"), "name", n);
    gxMenu* chequeList = Order_ChequeListMenu(ui, cheques);
    if (chequeList && chequeList->GetCount() != 3) atlas.shots.push_back({"cheque_list", {}, {"the program listed no cheque"}});
    atlas.shoot("cheque_list", chequeList);
    mxmlDelete(cheques);

    // Order 5001 opened by one with every right: the program's own screens of the
    // order's actions and of a partial return of its goods, each caught as the
    // program would show it and left at once (Escape).
    mxml_node_t* user = mxmlNewElement(nullptr, "user");
    mxmlElementSetAttr(user, "mask", "xFFFF");
    User_SetCurrent("admin", user);
    mxmlDelete(user);
    mxml_node_t* doc = Order_LoadFile(nullptr, "SERIAL-101-5001.xml");
    mxml_node_t* order = doc ? Xml_FindPath(doc, "order") : nullptr;
    if (!order) {
        atlas.shots.push_back({"order_actions", {}, {"the sample's order 5001 does not load"}});
        return;
    }
    Order_Opened().Open("SERIAL-101-5001", (uint32_t)Order_StateFlags(order));
    g_held = &atlas;
    Ui_SetRunHook(heldShot);
    g_heldName = "order_actions";
    OrderView_NewOrderMenu(ui, order);
    g_heldName = "exchange_menu";
    int rowCount = 0;
    const ClientMenuRow* rows = Client_MenuTable(&rowCount);
    Client_ShowMenu(ui, rows, rowCount, nullptr, nullptr);
    g_heldName = "part_return_list";
    mxml_node_t* draft = mxmlNewElement(nullptr, "cheque");
    OrderView_PartRevMenu(ui, order, order, draft);
    // one sold line's return: its choices as the program gives them
    g_heldName = "part_return_item";
    mxml_node_t* sold = Xml_FirstChild(Xml_FirstChild(order, "goods"), "item");
    OrderView_PartRevItem(ui, order, draft, sold, ITEM_KIND_GOODS);
    mxmlDelete(draft);
    // the login as the main menu asks it
    g_heldName = "login";
    User_LoginDialog(ui, "АУТЕНТИФИКАЦИЯ");
    Ui_SetRunHook(nullptr);
    for (const char* n : {"order_actions", "exchange_menu", "part_return_list", "part_return_item", "login"}) {
        bool shot = false;
        for (const Shot& sh : atlas.shots) shot |= sh.name == n;
        if (!shot) atlas.shots.push_back({n, {}, {"the program showed no such screen"}});
    }
    mxmlDelete(doc);
}

} // namespace

int main(int argc, char** argv) {
    std::string res, out;
    int w = 240, h = 320;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--res") && i + 1 < argc) res = argv[++i];
        else if (!strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
        else if (!strcmp(argv[i], "--size") && i + 1 < argc) sscanf(argv[++i], "%dx%d", &w, &h);
        else {
            fprintf(stderr, "usage: screen-atlas --res DIR --out DIR [--size WxH]\n");
            return 2;
        }
    }
    if (res.empty() || out.empty() || w < 100 || h < 100) {
        fprintf(stderr, "usage: screen-atlas --res DIR --out DIR [--size WxH]\n");
        return 2;
    }
    for (size_t at = out.find('/', 1); at != std::string::npos; at = out.find('/', at + 1))
        mkdir(out.substr(0, at).c_str(), 0755);
    mkdir(out.c_str(), 0755);
    std::string root = osal::MakeTerminalRoot("atlas");
    osal::SetClockMode(osal::ClockMode::Manual, 100000);
    if (osal::MakeFramebuffer(w, h) != 0) return 2;
    OsRegSetValue("ro.fac.touchscreen", "1");
    for (const char* d : {"/data/app", "/data/app/MAINAPP", kResDir}) mkdir(OsMapPath(std::string(d)).c_str(), 0755);
    if (!copyTree(res, OsMapPath(std::string(kResDir)))) return 2;
    // Direct mode: the drawing happens in this thread, as soon as it is asked for.
    std::string uiPath = OsMapPath(std::string(kResDir) + "parvela_ui.xml");
    {
        FILE* f = fopen(uiPath.c_str(), "rb");
        if (!f) return 2;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
        size_t at = text.find("options=\"0\"");
        if (at != std::string::npos) text.replace(at, 11, "options=\"x8000\"");
        f = fopen(uiPath.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    int error = 0;
    gxUI* ui = Ui_LoadUiFile((std::string(kResDir) + "parvela_ui.xml").c_str(), &error);
    if (!ui) {
        fprintf(stderr, "screen-atlas: the UI description file does not load (%d)\n", error);
        return 2;
    }
    // The status line as it stands during a shift, the battery gauge with its widest digits.
    if (gxStatusLine* line = gxUI::GetStatusLine()) {
        if (auto* g = dynamic_cast<gxProgressObject*>(line->GetByName("batlevel"))) {
            g->SetUserFunc([](intptr_t) -> unsigned short { return 100; });
            g->SetText("100");
        }
        if (auto* t = dynamic_cast<gxTextObject*>(line->GetByName("status"))) t->SetText("2.СМЕНА ОТКРЫТА");
        if (auto* t = dynamic_cast<gxTextObject*>(line->GetByName("auth"))) t->SetText("A");
        if (auto* t = dynamic_cast<gxTextObject*>(line->GetByName("wait"))) t->SetText("12");
    }

    Atlas atlas(ui, w, h);
    // Templates, in name order.
    std::vector<std::string> names;
    if (DIR* d = opendir(res.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0 && n != "parvela_ui.xml" && n != "main.xml" &&
                n.find('-') == std::string::npos)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    // QR screens, each drawn with a real code: the picture and the text it holds.
    std::vector<std::pair<std::string, std::string>> qrShots;
    for (const std::string& n : names) {
        if (drawnByTheProgram(n.substr(0, n.size() - 4))) continue;
        int err = 0;
        gxForm* form = Ui_LoadTemplate(kResDir, n.c_str(), &err);
        const bool placeholders = form && fillLists(form);
        const std::string base = n.substr(0, n.size() - 4);
        int qr = -2;
        if (form && dynamic_cast<gxStatic*>(form->GetByName("qr"))) {
            qr = Ui_SetQrImage(form, qrTextFor(base));
            if (qr == 1) qrShots.emplace_back(base + ".png", qrTextFor(base));
        }
        atlas.shoot(base, form, false, placeholders);
        if (qr == 0 || qr == -1)
            atlas.shots.back().problems.push_back(qr == 0 ? "the widget \"qr\" has no room for the code with its quiet zone"
                                                          : "the QR text cannot be encoded");
        // the same screen with its on-screen keyboard up
        int err2 = 0;
        gxForm* again = Ui_LoadTemplate(kResDir, n.c_str(), &err2);
        if (again && again->GetVirtualKeyboard()) {
            atlas.shoot(base + "+keyboard", again, true, fillLists(again));
        } else if (again) {
            delete again;
        }
    }
    // The main menu file: the menu of every node that has entries.
    {
        std::string path = std::string(kResDir) + "main.xml";
        mxml_node_t* doc = Xml_LoadFile(path.c_str());
        int k = 0;
        for (mxml_node_t* n = doc ? mxmlGetFirstChild(doc) : nullptr; n;
             n = mxmlWalkNext(n, doc, MXML_DESCEND)) {
            if (mxmlGetType(n) != MXML_ELEMENT) continue;
            const char* typeText = mxmlElementGetAttr(n, "type");
            gxMenu* menu = Menu_Build(n, typeText ? atoi(typeText) : 0, 0, nullptr);
            if (!menu) continue;
            // as the menu walker shows them: entries transparent, with borders
            menu->SetItemsBorder(1);
            menu->SetItemsTransparency(1);
            menu->SelectOnReset(0);
            atlas.shoot("main_menu_" + std::to_string(k++), menu);
        }
        if (doc) mxmlDelete(doc);
    }
    // Screens whose texts the program composes, with the longest it composes: the
    // logs of the OFD and OISM exchanges and of a ping run (and the boxes that
    // report their end), and an opened order with a long address.
    {
        struct Log {
            const char* templ;
            void (*append)(gxMultiLine*, const char*);
            const char* done; // title of the box at the end
            unsigned short flags;
            std::vector<const char*> lines;
        };
        const std::vector<const char*> exchange = {
            "НАЧАТА ОТПРАВКА ДОКУМЕНТА 65535 [65535]", "ОШИБКА: СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ ИЛИ ПОТЕРЯНО",
            "НАЧАТА ОТПРАВКА ДОКУМЕНТА 65535 [65535]", "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА",
            "ОФД MSG:ПРИНЯТО",
            "НАЧАТА ОТПРАВКА ДОКУМЕНТА 65534 [65535]", "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА",
            "ОФД MSG:ПРИНЯТО",
            "НАЧАТА ОТПРАВКА ДОКУМЕНТА 65533 [65535]", "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА",
            "ОФД MSG:ПРИНЯТО",
            "ВСЕ ДОКУМЕНТЫ ОТПРАВЛЕНЫ"};
        std::vector<const char*> oism = {"НАЧАТА ОТПРАВКА ДОКУМЕНТА 65535 [65535]",
                                         "ОШИБКА: СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ ИЛИ ПОТЕРЯНО",
                                         "СЕРВЕР: 255.255.255.255:65535", "НАЧАТА ОТПРАВКА ДОКУМЕНТА 65535 [65535]",
                                         "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА", "ВСЕ ДОКУМЕНТЫ ОТПРАВЛЕНЫ"};
        std::vector<const char*> ping;
        for (int i = 0; i < 12; ++i) ping.push_back(i % 4 == 3 ? "ОШИБКА СЕТЕВОГО СОЕДИНЕНИЯ" : "PING OK");
        ping.push_back("ПРЕВЫШЕН ТАЙМАУТ");
        ping.push_back("PING ЗАВЕРШЕН");
        const Log logs[] = {
            {"common_dlg_ofd", Ofd_AppendInfoLine, "ОБМЕН ЗАВЕРШЕН", MB_OK | MB_FONT0, exchange},
            {"common_dlg_oism", Oism_InfoAddLine, "ОБМЕН ЗАВЕРШЕН", MB_OK | MB_FONT0 | MB_JUSTIFY1, oism},
            {"common_dlg_ping", Conn_PingLogAppend, "PING ЗАВЕРШЕН", MB_OK | MB_FONT0 | MB_JUSTIFY1, ping},
        };
        for (const Log& l : logs) {
            int err = 0;
            gxForm* form = Ui_LoadTemplate(kResDir, (std::string(l.templ) + ".xml").c_str(), &err);
            gxViewObject* o = form ? form->GetByName("info") : nullptr;
            gxMultiLine* view = o && o->GetType() == GX_TYPE_MULTILINE ? static_cast<gxMultiLine*>(o) : nullptr;
            if (form && !view) {
                delete form;
                form = nullptr;
            }
            if (view)
                for (const char* line : l.lines) l.append(view, line);
            std::string log = view && view->GetValue() ? view->GetValue() : "";
            const std::string last = l.lines.back();
            atlas.shoot(std::string(l.templ) + "+log", form);
            // the newest line is the one the operator needs: it must be there, whole
            if (log.size() < last.size() || log.compare(log.size() - last.size(), last.size(), last) != 0)
                atlas.shots.back().problems.push_back("the log's newest line is not shown: " + last);
            const std::string shown = Ui_LogForMessageBox(ui, l.done, log.c_str(), l.flags);
            atlas.shoot(std::string(l.templ) + "+done", Ui_CreateMessageBox(ui, l.done, shown.c_str(), l.flags, 0));
            if (shown.size() < last.size() || shown.compare(shown.size() - last.size(), last.size(), last) != 0)
                atlas.shots.back().problems.push_back("the box does not show the log's newest line: " + last);
        }
        // An opened order with a long address (three lines at 240 x 320), as the
        // program fills it.
        mxml_node_t* doc = mxmlNewXML("1.0");
        mxml_node_t* order = mxmlNewElement(doc, "order");
        mxmlElementSetAttr(order, "order_num", "315001");
        mxmlElementSetAttr(order, "client", u8"Иванов И.И.");
        mxmlElementSetAttr(order, "address",
                           u8"г. Москва, ул. Большая Никитская, д. 24/1, стр. 5, подъезд 3, кв. 117");
        mxmlElementSetAttr(order, "comment", u8"Звонить за час");
        mxmlElementSetAttr(order, "phone", "+79001234567");
        mxml_node_t* item = mxmlNewElement(mxmlNewElement(order, "goods"), "item");
        mxmlElementSetAttr(item, "age", "18");
        ReceiptState* r = Receipt_Current();
        Str_Copy(r->total, "99999.99", sizeof r->total);
        Str_Copy(r->topay, "99999.99", sizeof r->topay);
        gxForm* form = OrderView_CreateOrderForm(ui, order, "SERIAL-101-315001");
        if (gxMenuBox* box = form ? dynamic_cast<gxMenuBox*>(form->GetByName("menu")) : nullptr) {
            int tag = 0;
            for (const char* line : {"ОПЛАТА", "ПРОСМ./РЕДАКТИР.", "ДОБАВИТЬ ПОЗИЦИЮ", "ОТМЕНА"}) {
                MENU_ITEM_EXT ext{};
                ext.text = line;
                ext.tag = tag++;
                box->AddItemExt(&ext, nullptr, 1);
            }
            box->SetItemsBorder(1);
            box->SetItemsTransparency(1);
        }
        atlas.shoot("parvela_dlg_order+long_address", form);
        mxmlDelete(doc);
    }

    // Screens the program fills, built by its own functions with the entries they
    // take at run time: the payment kinds of a sale (the sample's four), the
    // information text, the orders of a route sheet.
    {
        PayTypes_Reset();
        PayTypes_Add(0, 0, PAY_KIND_CASH, 0, "НАЛИЧНЫЕ", "");
        PayTypes_Add(0, 1, PAY_KIND_CARD, 0, "КАРТА", "");
        PayTypes_Add(0, 2, PAY_KIND_ONLINE, 0, "QR-КОД", "tinkoffqr");
        PayTypes_Add(0, PAY_INDEX_CANCEL, PAY_KIND_CANCEL, 0, "АННУЛИРОВАТЬ ЧЕК", "");
        ReceiptState* r = Receipt_Current();
        Str_Copy(r->topay, "99999.99", sizeof r->topay);
        Str_Copy(r->remainder, "99999.99", sizeof r->remainder);
        Str_Copy(r->orderFile, "315001", sizeof r->orderFile);
        atlas.shoot("payment_kinds", Receipt_PayKindForm(ui, r));

        routeList(atlas, ui, res);
        // The information view with the text the service screen shows on the sample
        // terminal (its settings loaded above): the program's own lines
        // (Info_BuildText, with the fiscal server's), then the controller's
        // as the service screen appends them, line for line as a run of the sample
        // shows them. It is longer than any screen: it is paged down to its end and
        // back up, each page a picture, and every line must be seen whole both ways.
        int err = 0;
        gxForm* info = Ui_LoadTemplate(kResDir, "common_dlg_info.xml", &err);
        gxMultiLine* view = info ? dynamic_cast<gxMultiLine*>(info->GetByName("info")) : nullptr;
        std::string text(4096, '\0');
        Info_BuildText(&text[0], text.size());
        text.resize(strlen(text.c_str()));
        // the fiscal server's lines, which it gives with the controller's server up
        const size_t openssl = text.find("OPENSSL: ");
        text.insert(openssl == std::string::npos ? text.size() : openssl,
                    "СБР.СЕРВ: Dec 15 2026\nВЕР.СЕРВ: 1.4.2.0\nKKTURMO: 1.4.2\n");
        text += "ЗН: 0123456789\nТИП: ККТ\nКФН: QM410\nРЕГ: 0000000001012345\nИНН: 7701234567\n"
                "КФН FW: 2.1.7\nРЕГИСТРАЦИЯ: ФФД 1.2 (0000001C)\nКФН DT: 1512261405\nPOS DT: 1512261405\n"
                "ФН DT: 1512261405\nФН: 9999078902001234\nСРОК ДЕЙСТВ.ФН: 311228\nФН вер: fn-2.0 эмулятор\n"
                "ВЕРСИЯ ФФД ФН: 1.2\nФН состояние: ФИСКАЛЬНЫЙ РЕЖИМ\nФН предупреждения: '00'\n"
                "ОФД: 127.0.0.1:41235\nTIMEOUTS: 30/60/60\nОИСМ: 127.0.0.1:41237\nTIMEOUTS: 30/60/60\n"
                "КЛЮЧИ АС ОКП ОБНОВЛЕНЫ 12 ДНЕЙ НАЗАД\n\nНЕОТПРАВЛЕННЫХ ДОКУМЕНТОВ:\nДЛЯ ОФД: 0\nДЛЯ ОИСМ: 0\n"
                "\nПОСТОЯННЫЙ СТАТУС: 08\nФН ЗАРЕГИСТРИРОВАН\n\nТЕКУЩИЙ СТАТУС: 0800\nСМЕНА ОТКРЫТА\n"
                "\nPOS PN: Q92\nPOS SN: 0123456789\nPOS OS: host\n\nКАРТЫ НЕ ПОДДЕРЖИВАЮТСЯ";
        if (view) view->SetValue(text.c_str());
        if (view) {
            atlas.ui->Add(info);
            info->Reset();
            atlas.ui->View(info);
            const int H = (int)gxUI::GetFontHeight(view->GetFontIndex()), AH = (int)view->GetHeight() - 4;
            const int lines = view->GetLines();
            // the lines the view shows whole at its position, as it draws them
            auto seen = [&](std::vector<bool>& at) {
                const int pos = view->GetScrollPosY();
                for (int r = 0; r < lines; ++r)
                    if (r * H >= pos && (r + 1) * H <= pos + AH) at[(size_t)r] = true;
            };
            int page = 0;
            for (unsigned char key : {(unsigned char)GXKEY_DOWN, (unsigned char)GXKEY_UP}) {
                std::vector<bool> at((size_t)lines, false);
                seen(at);
                for (int step = 0; step < 60; ++step) {
                    atlas.shootHeld("info_view_p" + std::to_string(++page), info);
                    gxEvent e{};
                    e.key = key;
                    if (view->HandleEvent(&e) != 2) break;
                    seen(at);
                }
                std::string missed;
                for (int r = 0; r < lines; ++r)
                    if (!at[(size_t)r]) missed += (missed.empty() ? "" : ", ") + std::to_string(r + 1);
                if (!missed.empty())
                    atlas.shots.back().problems.push_back(std::string("paging ") + (key == GXKEY_DOWN ? "down" : "up") +
                                                          " never shows line(s) " + missed + " whole");
            }
            // The text scrolls by the keys; the view shows whole lines only (the
            // toolkit's rule), so its length is no cut.
            for (Shot& sh : atlas.shots) {
                if (sh.name.compare(0, 11, "info_view_p") != 0) continue;
                auto& found = sh.problems;
                found.erase(std::remove_if(found.begin(), found.end(),
                                           [](const std::string& p) { return p.find("more lines than the view") != std::string::npos; }),
                            found.end());
            }
            atlas.ui->Del(info);
        } else {
            atlas.shots.push_back({"info_view", {}, {"the information view cannot be built"}});
            delete info;
        }

    }

    // Message boxes.
    int k = 0;
    for (const Box& b : kBoxes) {
        char name[64];
        snprintf(name, sizeof name, "message_%02d_%04x", k++, b.flags);
        gxForm* form = Ui_CreateMessageBox(ui, b.title, b.text, b.flags, 0);
        atlas.shoot(name, form);
    }

    // Pictures, the contact sheet and the report.
    int failed = 0;

    FILE* index = fopen((out + "/index.txt").c_str(), "w");
    const int cols = 8, gap = 6;
    const int rows = ((int)atlas.shots.size() + cols - 1) / cols;
    const int sw = cols * (w + gap) + gap, sh = rows * (h + gap) + gap;
    std::vector<uint32_t> sheet((size_t)sw * sh, 0x606060);
    for (size_t i = 0; i < atlas.shots.size(); ++i) {
        const Shot& s = atlas.shots[i];
        if (index) fprintf(index, "%zu %s%s\n", i, s.name.c_str(), s.problems.empty() ? "" : "  FAILED");
        if (!s.problems.empty()) {
            ++failed;
            printf("%s:\n", s.name.c_str());
            for (const std::string& p : s.problems) printf("    %s\n", p.c_str());
        }
        if (s.pixels.empty()) continue;
        tsupport::WritePng(out + "/" + s.name + ".png", s.pixels.data(), (size_t)w, w, h);
        const int cx = gap + (int)(i % cols) * (w + gap), cy = gap + (int)(i / cols) * (h + gap);
        if (!s.problems.empty())  // a red frame around a failing screen
            for (int y = cy - 3; y < cy + h + 3; ++y)
                for (int x = cx - 3; x < cx + w + 3; ++x) sheet[(size_t)y * sw + x] = 0xE00000;
        for (int y = 0; y < h; ++y)
            memcpy(&sheet[(size_t)(cy + y) * sw + cx], &s.pixels[(size_t)y * w], (size_t)w * 4);
    }
    if (index) fclose(index);
    // What the QR screens hold, for the test that reads them back: picture, tab, text.
    if (FILE* qr = fopen((out + "/qr.txt").c_str(), "w")) {
        for (const auto& q : qrShots) fprintf(qr, "%s\t%s\n", q.first.c_str(), q.second.c_str());
        fclose(qr);
    }
    char sheetName[64];
    snprintf(sheetName, sizeof sheetName, "/contact_sheet_%dx%d.png", w, h);
    tsupport::WritePng(out + sheetName, sheet.data(), (size_t)sw, sw, sh);
    printf("screen-atlas %dx%d: %zu screens, %d with problems; pictures in %s\n", w, h, atlas.shots.size(), failed,
           out.c_str());
    gxUI::Done();
    osal::SetClockMode(osal::ClockMode::Real);
    osal::RemoveTerminalRoot(root);
    return failed ? 1 : 0;
}
