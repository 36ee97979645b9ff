// The update script: an INI-style list in the public folder of packages and files
// to remove or install through the OS installer, run once, then deleted; the
// terminal reboots when anything was done.
#include "update_script.h"

#include "client_proto.h"
#include "dialogs.h"
#include "form.h"
#include "form_options.h"
#include "gxui.h"
#include "message_box.h"
#include "multiline.h"
#include "osal.h"
#include "print_buffer.h"
#include "static.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_kit.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// The trailing slash is needed, as names are appended directly. Buffers of VALUE_SIZE + sizeof
// kPublic hold the longest value: 13 + 511 characters and the terminator make 525 of 526 bytes.
const char kPublic[] = "/data/public/";
// LOG_SIZE is also the size every log buffer given to Upd_Log must have, because that function
// gets no length and checks against this constant.
enum { LINE_SIZE = 512, VALUE_SIZE = 512, LOG_SIZE = 4096 };

// Installer types, as the platform numbers them.
enum { INSTALL_APP = 1, INSTALL_APP_DATA = 2, INSTALL_PACKAGE = 3, INSTALL_USER_KEY = 4, INSTALL_UPGRADE = 5 };

// Trims in place and returns the start.
char* Trimmed(char* text) {
    // A null result from the trimming falls back to the untrimmed text, so callers can use the
    // pointer without a test.
    char* t = Str_Trim(text);
    return t ? t : text;
}

// A value of the script names a file of the public folder or an application: a
// plain name, never a path that leaves the folder.
bool PlainValue(const char* value) {
    // Two dots in a row are refused anywhere in the name: "a..b" fails, "a.b" passes.
    return value[0] && !strchr(value, '/') && !strstr(value, "..") && !Client_HasControlBytes(value);
}

// Bundles what every runner hands to the helpers. The pointers are borrowed, and log is null when
// there is no ui, which makes the logging calls do nothing.
struct Run {
    gxUI* ui;
    const char* script;
    char* log;
};

void PublicPath(char* out, size_t size, const char* value) { Str_Format(out, size, "%s%s", kPublic, value); }

// Logs the refusal of a value that is not a plain name.
void Refuse(const Run& run, const char* value) {
    Upd_Log(run.ui, run.log, "\nСБОЙ: НЕДОПУСТИМОЕ ИМЯ %s", value);
}

// One removal; 1 when it succeeded.
int Remove(const Run& run, const char* shown, int result) {
    // The removal has already happened when this is entered: the callers make the OS call in the
    // argument list, and only its result is judged here.
    if (result == 0) {
        Upd_Log(run.ui, run.log, "\nУСПЕШНО удален %s", shown);
        return 1;
    }
    Upd_Log(run.ui, run.log, "\nСБОЙ (%i) удаления %s\n%s", result, shown, Sys_OsErrorText(result));
    return 0;
}

// One installing call of a public file, which is deleted afterwards whatever the result.
int Install(const Run& run, const char* name, const char* value, int type, const char* shown) {
    char path[VALUE_SIZE + sizeof kPublic];
    PublicPath(path, sizeof path, value);
    // Type 0 is not an installer type but selects the firmware upgrade. The name is given only for
    // application data; the other callers pass null.
    int result = type == 0 ? OsFirmwareUpgrade(path) : OsInstallFile(name, path, type);
    // As the file goes even after a failure, a second entry naming the same file no longer finds
    // it.
    OsUnlink(path);
    if (result == 0) {
        Upd_Log(run.ui, run.log, "\nУСПЕШНО установлен %s", shown);
        return 1;
    }
    Upd_Log(run.ui, run.log, "\nСБОЙ (%i) установки %s\n%s", result, shown, Sys_OsErrorText(result));
    return 0;
}

int Value(const Run& run, const char* section, const char* key, char* value, size_t size) {
    // The script is opened and scanned anew for each key, so it has to stay in place until the
    // last runner has returned.
    return Upd_IniGetValue(run.script, section, key, value, size);
}

void DrawLog(gxUI* ui, const char* log) {
    // The form lives for this one call and no modal loop is run, so the update goes on without
    // waiting for a key.
    gxForm* form = new gxForm("ИДЕТ ОБНОВЛЕНИЕ", nullptr);
    form->SetOption(GX_FORM_NO_CLOSEBOX);
    const int W = gxUI::GetClientWidth(), H = gxUI::GetClientHeight();
    // The height is kept at 1 or more because a negative one would wrap in the unsigned cast: H =
    // 50 would give 65522 instead of -14.
    gxMultiLine* view = new gxMultiLine(2, 2, (unsigned short)(W - 6), (unsigned short)(H > 64 ? H - 64 : 1), 1, log);
    view->SetFont(0);
    view->SetJustify(1);
    view->AdjustToLastLine();
    form->Add(view);
    ui->Add(form);
    form->Reset();
    ui->View(form);
    ui->Del(form);
}

// The result window; its closing state.
int ShowResult(gxUI* ui, const char* log) {
    gxForm* form = new gxForm("ОБНОВЛЕНИЕ ЗАВЕРШЕНО", nullptr);
    form->SetOption(GX_FORM_NO_CLOSEBOX);
    const int W = gxUI::GetClientWidth(), H = gxUI::GetClientHeight();
    const int T = form->GetHeaderHeight();
    int h = H - 150 - T;
    gxMultiLine* view = new gxMultiLine(2, 2, (unsigned short)(W - 6), (unsigned short)(h > 0 ? h : 1), 1, log);
    view->SetFont(0);
    view->SetJustify(1);
    view->AdjustToLastLine();
    form->Add(view);
    short y = (short)(H - 100 - T);
    // Both buttons are 6/16 of the width: at W = 320 printing takes 20 to 140 and OK 180 to 300.
    // Their codes 13 and 48 are the characters for Enter and '0'.
    form->Add(new gxButton((short)(9 * W / 16), y, (unsigned short)(6 * W / 16), 56, "OK", nullptr, 13));
    form->Add(new gxButton((short)(W / 16), y, (unsigned short)(6 * W / 16), 56, "0-ПЕЧАТЬ", nullptr, 48));
    form->SetCloseControlCode(0, 102);
    // The run flags add and delete the form, so it must not be used or deleted after this call.
    return Ui_RunModal(ui, form, nullptr, UI_RUN_ADD | UI_RUN_RESET | UI_RUN_DELETE);
}

} // namespace

int Upd_IniGetValue(const char* path, const char* section, const char* key, char* value, size_t size) {
    // Cleared before anything can fail, so the caller finds an empty string on every path without
    // a value.
    if (value && size) value[0] = 0;
    if (!path || !section || !key) return 0;
    FILE* f = OsFopen(path, "r");
    if (!f) return 0;
    char line[LINE_SIZE];
    bool inside = false;
    int length = 0;
    size_t sectionLen = strlen(section);
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        char* t = Trimmed(line);
        if (!inside) {
            // The closing bracket is compared too: "app1" matches "[app1]" but not "[app10]". Case
            // matters, and text after the bracket is ignored.
            if (t[0] == '[' && !strncmp(t + 1, section, sectionLen) && t[1 + sectionLen] == ']') inside = true;
            continue;
        }
        // The next heading ends the search, so of two sections with the same name only the first
        // is read.
        if (t[0] == '[') break;
        // Only the first '=' separates: "a = b=c" gives the key "a" and the value "b=c". Lines
        // without one are skipped.
        char* eq = strchr(t, '=');
        if (!eq) continue;
        *eq = 0;
        char* k = Trimmed(t);
        char* v = Trimmed(eq + 1);
        if (strcmp(k, key) != 0) continue;
        length = (int)strlen(v);
        if (value && size) Str_Copy(value, v, size);
        // An empty value does not end the search, so a later line with the same key can still
        // supply one; the first value that is not empty wins.
        if (v[0]) break;
    }
    fclose(f);
    return length;
}

void Upd_Log(gxUI* ui, char* log, const char* format, ...) {
    if (!ui || !log) return;
    char line[LINE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A line that does not fit is dropped whole, while a shorter one may still be added later: at
    // 4000 characters 95 more fit, 96 do not. This check is what keeps the strcat below within the
    // buffer.
    if (strlen(log) + strlen(line) > LOG_SIZE - 1) return;
    strcat(log, line);
    DrawLog(ui, log);
}

int Upd_RunIpkgRemove(gxUI* ui, const char* script, char* log) {
    Run run{ui, script, log};
    int done = 0;
    char key[16], value[VALUE_SIZE];
    for (int i = 1;; i++) {
        Str_Format(key, sizeof key, "pkg%d", i);
        // The first missing or empty number ends the list: with pkg1 and pkg3 only pkg1 is
        // handled. A refused name just moves on to the next number.
        if (!Value(run, "ipkg-remove", key, value, sizeof value) || !value[0]) break;
        if (!PlainValue(value)) {
            Refuse(run, value);
            continue;
        }
        char path[VALUE_SIZE + sizeof kPublic];
        PublicPath(path, sizeof path, value);
        // Packages are removed by their path in the public folder, whereas applications are
        // removed by bare name. The file itself is not deleted here.
        done += Remove(run, value, OsUninstallFile(path, INSTALL_PACKAGE));
    }
    return done;
}

int Upd_RunAppRemove(gxUI* ui, const char* script, char* log) {
    Run run{ui, script, log};
    int done = 0;
    char key[16], value[32];
    for (int i = 1;; i++) {
        Str_Format(key, sizeof key, "app%d", i);
        if (!Value(run, "app-remove", key, value, sizeof value) || !value[0]) break;
        if (!PlainValue(value)) {
            Refuse(run, value);
            continue;
        }
        done += Remove(run, value, OsUninstallFile(value, INSTALL_APP));
    }
    return done;
}

int Upd_RunOs(gxUI* ui, const char* script, char* log) {
    Run run{ui, script, log};
    char value[VALUE_SIZE];
    // There is a single package and no numbering, so the result is 0 or 1.
    if (!Value(run, "os", "package", value, sizeof value) || !value[0]) return 0;
    if (!PlainValue(value)) {
        Refuse(run, value);
        return 0;
    }
    return Install(run, nullptr, value, 0, value);
}

int Upd_RunUserKeys(gxUI* ui, const char* script, char* log) {
    Run run{ui, script, log};
    int done = 0;
    char key[16], value[VALUE_SIZE];
    // Keys count from puk0, unlike the lists that start at 1, and the log shows the key instead of
    // the file name.
    for (int i = 0;; i++) {
        Str_Format(key, sizeof key, "puk%d", i);
        if (!Value(run, "us_puk", key, value, sizeof value) || !value[0]) break;
        if (!PlainValue(value)) {
            Refuse(run, value);
            continue;
        }
        done += Install(run, nullptr, value, INSTALL_USER_KEY, key);
    }
    return done;
}

int Upd_RunIpkgInstall(gxUI* ui, const char* script, char* log) {
    Run run{ui, script, log};
    int done = 0;
    char key[16], value[VALUE_SIZE];
    for (int i = 1;; i++) {
        Str_Format(key, sizeof key, "file%d", i);
        if (!Value(run, "ipkg-install", key, value, sizeof value) || !value[0]) break;
        if (!PlainValue(value)) {
            Refuse(run, value);
            continue;
        }
        done += Install(run, nullptr, value, INSTALL_PACKAGE, value);
    }
    return done;
}

int Upd_RunApps(gxUI* ui, const char* script, char* log) {
    Run run{ui, script, log};
    int done = 0;
    char section[16], key[16], value[VALUE_SIZE], id[32];
    for (int n = 0;; n++) {
        Str_Format(section, sizeof section, "app%d", n);
        // Set by the presence of an entry, not by its success, so a refused or failed one does not
        // keep the following sections from being tried.
        bool active = false;
        if (Value(run, section, "package", value, sizeof value) && value[0]) {
            active = true;
            if (PlainValue(value))
                done += Install(run, nullptr, value, INSTALL_APP, value);
            else
                Refuse(run, value);
            // A package settles the section: its upgrade and appdata keys are not read.
            continue;
        }
        for (int k = 1;; k++) {
            Str_Format(key, sizeof key, "upgrade%d", k);
            if (!Value(run, section, key, value, sizeof value) || !value[0]) break;
            active = true;
            if (PlainValue(value))
                done += Install(run, nullptr, value, INSTALL_UPGRADE, value);
            else
                Refuse(run, value);
        }
        // Application data is considered only in a section that has neither a package nor an
        // upgrade, and it needs the id of the application it belongs to.
        if (!active && Value(run, section, "id", id, sizeof id) && id[0]) {
            for (int k = 1;; k++) {
                Str_Format(key, sizeof key, "appdata%d", k);
                if (!Value(run, section, key, value, sizeof value) || !value[0]) break;
                active = true;
                if (PlainValue(value) && PlainValue(id))
                    done += Install(run, id, value, INSTALL_APP_DATA, value);
                else
                    Refuse(run, value);
            }
        }
        // The first section without a usable entry ends the run: with [app0] and [app2] present,
        // [app2] is not reached.
        if (!active) break;
    }
    return done;
}

int Upd_RunScript(gxUI* ui, const char* script) {
    char path[LINE_SIZE];
    Str_Format(path, sizeof path, "%s%s", kPublic, script && script[0] ? script : "system.list");
    struct stat st;
    // A missing or empty script counts as nothing to do; an empty one is left where it is.
    if (OsStat(path, &st) != 0 || st.st_size == 0) return 0;
    char logBuffer[LOG_SIZE] = "";
    char* log = ui ? logBuffer : nullptr;
    Upd_Log(ui, log, "СКРИПТ: %s", path);
    int result;
    // Opened only as a test: the INI reader returns 0 for a file it cannot open, which would look
    // like a script without entries.
    FILE* f = OsFopen(path, "r");
    if (!f) {
        Upd_Log(ui, log, "\nСБОЙ (%i) открытия файла скрипта\n", errno);
        result = -1;
    } else {
        fclose(f);
        result = Upd_RunIpkgRemove(ui, path, log) + Upd_RunAppRemove(ui, path, log) + Upd_RunOs(ui, path, log) +
                 Upd_RunUserKeys(ui, path, log) + Upd_RunIpkgInstall(ui, path, log) + Upd_RunApps(ui, path, log);
    }
    // Deleted before the result window and the reboot, and also when it could not be opened, so
    // that the next start does not run it again.
    OsUnlink(path);
    if (ui) {
        Upd_Log(ui, log, "\nОБНОВЛЕНИЕ ЗАВЕРШЕНО");
        if (ShowResult(ui, log) == UI_STATE_CLOSE) Kfn_PrintCp1251(log, nullptr);
    }
    // Without a single success there is no reboot, even if entries failed; one success among
    // several failures is enough for it.
    if (result <= 0) return result;
    if (ui) Ui_MessageBox(ui, "ВНИМАНИЕ", "БЫЛО ПРОИЗВЕДНО ОБНОВЛЕНИЕ\n\nКАССА БУДЕТ ПЕРЕЗАГРУЖЕНА", MB_OK);
    Common_Reboot(nullptr);
    return result;
}
