// The register information screen.
#include "info_screen.h"

#include "app_info.h"

#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "payments.h"
#include "kfn_info.h"
#include "service_screens.h"
#include "settings.h"
#include "text_helpers.h"
#include "users.h"
#include "xml_helpers.h"

#include "osal.h"
#include "qminterface.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

namespace {
// Receives replies to a request until one of the wanted kind comes, a receive
// fails or the 2 s window since the request has passed; the reply's length or -1.
int AwaitReply(unsigned char wanted, void* data, unsigned size, uint32_t sentAt) {
    // The time is checked only after a reply of another kind, and from the request rather than
    // from the last reply, so a run of unrelated replies cannot stretch the wait without end. A
    // reply of the wanted kind is taken even when it comes late.
    for (;;) {
        unsigned char sub = 0;
        int n = QMInterface::RecvResponse(&sub, data, size, 500);
        if (n < 0) return -1;
        if (sub == wanted) return n;
        if (OsGetTickCount() - sentAt > 1999) return -1;
    }
}
} // namespace

// Builds the text by appending to the caller's buffer, so info[0] has to be cleared before the
// first append. A question that gets no answer only leaves its own line out; the sections after it
// still follow. A null or zero-sized buffer gives 0.
int Info_BuildText(char* info, size_t size) {
    if (!info || size == 0) return 0;
    info[0] = 0;
    ST_APP_INFO apps[32];
    int count = OsGetAppInfo(apps, 32);
    for (int k = 0; k < count; k++) {
        // Id and Version are read with their field sizes as limits, so a value that fills its
        // field without a terminator is not read past its end.
        if (strncmp(apps[k].Id, "MAINAPP", sizeof apps[k].Id) != 0) continue;
        // One byte longer than the field, which leaves room for the terminator when the version
        // takes the whole field.
        char version[sizeof apps[k].Version + 1];
        size_t n = strnlen(apps[k].Version, sizeof apps[k].Version);
        memcpy(version, apps[k].Version, n);
        version[n] = 0;
        Str_AppendFormat(info, size, "ПРОГ: %s\n", version);
        break;
    }
    Str_AppendFormat(info, size, "СБР.ПРОГ: %s\n", App_GetBuildDate());

    const char* dt = Settings_GetDt();
    const char* text = Settings_GetInfo();
    // Either part alone is enough for the line; the date stands bare and the description goes in
    // quotes, converted from UTF-8 to CP1251 like the rest of the text.
    if ((dt && *dt) || (text && *text)) {
        Str_Append(info, "НАСТР.:", size);
        if (dt && *dt) Str_AppendFormat(info, size, " %s", dt);
        if (text && *text) {
            char cp[512];
            Xml_Utf8ToCp1251(text, cp, sizeof cp);
            Str_AppendFormat(info, size, " '%s'", cp);
        }
        Str_Append(info, "\n", size);
    }
    if (User_GetRights() != 0) Str_AppendFormat(info, size, "AUTH: %04X %s\n", User_GetRights(), User_GetName());

    // The fiscal-module server: its build date and version.
    uint32_t sentAt = OsGetTickCount();
    // The start time is taken before the send, so the window covers the sending too. A failed send
    // skips the wait.
    if (QMInterface::SendInfoRequest() >= 0) {
        char date[16];
        int n = AwaitReply(QM_SUB_INFO, date, 15, sentAt);
        if (n >= 0) {
            // At most 15 bytes are asked for and the buffer has 16, so the terminator fits: a
            // reply of 11 bytes ends at date[11], a full one at date[15].
            date[n < 15 ? n : 15] = 0;
            Str_AppendFormat(info, size, "СБР.СЕРВ: %s\n", date);
        }
    }
    sentAt = OsGetTickCount();
    if (QMInterface::SendVerRequest() >= 0) {
        unsigned char reply[256];
        int n = AwaitReply(QM_SUB_VERSION, reply, sizeof reply, sentAt);
        // The version is four 32-bit numbers, 16 bytes together; a shorter reply would leave some
        // of them unset and gives no line. memcpy is used because the byte buffer need not be
        // aligned for uint32_t.
        if (n >= 16) {
            uint32_t v[4];
            memcpy(v, reply, sizeof v);
            Str_AppendFormat(info, size, "ВЕР.СЕРВ: %u.%u.%u.%u\n", v[0], v[1], v[2], v[3]);
        }
    }
    unsigned major = 0, minor = 0, build = 0;
    if (QMInterface::GetServiceVersion(&major, &minor, &build) == QM_OK)
        Str_AppendFormat(info, size, "KKTURMO: %u.%u.%u\n", major, minor, build);
    Str_AppendFormat(info, size, "OPENSSL: %s\n\n", OpenSSL_version(OPENSSL_VERSION));

    static const struct {
        int cls;
        unsigned def;
        const char* format;
    } kTimeouts[] = {
        {-1, 3000, "Таймаут статусов КФН: %uмс\n"},
        {-2, 5000, "Таймаут команд КФН: %uмс\n"},
        {-3, 20000, "Таймаут печати КФН: %uмс\n"},
        {-4, 60000, "Таймаут сети КФН: %uмс\n"},
    };
    // A time-out equal to its default stays unmentioned: class -2 at 5000 prints nothing, at 7000
    // it prints its line with 7000. Each format in the table must take exactly one unsigned, as
    // the compiler's check of it is switched off here.
    for (const auto& t : kTimeouts) {
        unsigned v = Kfn_GetTimeout(t.cls);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (v != t.def) Str_AppendFormat(info, size, t.format, v);
#pragma GCC diagnostic pop
    }
    return (int)strlen(info);
}

void Info_View(gxUI* ui) {
    Ui_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ СБОР ИНФОРМАЦИИ О КАССЕ", MB_DRAW_ONLY);
    char info[2048];
    Info_BuildText(info, sizeof info);
    char card[256];
    // The card text is kept apart from info because it goes in after the controller's section,
    // which Service_AppendKfnInfo builds between the two.
    if (CardModule_GetState() != 0) {
        const char* d = CardModule_GetDescription();
        Str_Copy(card, d ? d : "", sizeof card);
    } else {
        Str_Copy(card, "\nКАРТЫ НЕ ПОДДЕРЖИВАЮТСЯ", sizeof card);
    }
    Service_AppendKfnInfo(ui, info, card, "common_dlg_info.xml", 1);
}
