/*
 * Asks the servers of a settings element for the time, one after another, and passes the first
 * usable answer to the caller's clock. Ntp_SyncTime drives the run: the mode decides whether the
 * skew is tested and whether the operator is asked, then Ntp_GetTime walks the servers with
 * Ntp_Query, and the result goes to NtpClock::Set as digit strings. Ntp_Query yields plain Unix
 * seconds, Ntp_GetTime a value already shifted to local wall time. Ntp_IsDue answers separately
 * whether an event calls for a run; Ntp_SyncTime does not check it. No state is kept between
 * calls.
 */
#include "ntp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "connections.h"
#include "dialogs.h"
#include "form.h"
#include "gxui.h"
#include "hosts.h"
#include "settings.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "ui_loader.h"
#include "xml_helpers.h"

namespace {

enum { kPacketSize = 48, kPort = 123, kTimeoutSeconds = 5 };
// Seconds from 1900, where NTP starts counting, to 1970: 70 years with 17 leap days are 25567 days
// of 86400 seconds.
const uint32_t kUnixFrom1900 = 2208988800u;

// The server's text (the element's content, blanks around it dropped).
void serverText(mxml_node_t* server, char* out, size_t size) {
    out[0] = 0;
    for (mxml_node_t* c = mxmlGetFirstChild(server); c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) == MXML_OPAQUE && mxmlGetOpaque(c)) Str_Append(out, mxmlGetOpaque(c), size);
        else if (mxmlGetType(c) == MXML_TEXT && mxmlGetText(c, nullptr)) {
            int space = 0;
            const char* t = mxmlGetText(c, &space);
            // Text nodes hold single words with a flag for blanks before them, so a run of blanks
            // comes back as one.
            if (space && out[0]) Str_Append(out, " ", size);
            Str_Append(out, t, size);
        }
    }
    char* start = Str_Trim(out);
    // The trimmed text overlaps its destination, hence memmove.
    if (start != out) memmove(out, start, strlen(start) + 1);
}

uint32_t be32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// A reply is used only when it is a whole server answer to this very request
// from a synchronised server: anyone on the path could otherwise set the fiscal
// clock, and an unsynchronised or kiss-of-death reply (transmit seconds 0) would
// set it to 2036. Null for a usable reply, else why it is refused.
const char* replyRefusal(const unsigned char* reply, int length, const unsigned char* request) {
    const char* unusable = "reading from socket";
    if (length < kPacketSize) return unusable;
    // A first octet of 0x1C is leap 0, version 3, mode 4 (server) and passes; 0xDC has leap 3, the
    // unsynchronised mark, and is refused.
    const int leap = reply[0] >> 6, version = (reply[0] >> 3) & 7, mode = reply[0] & 7;
    const int stratum = reply[1];
    if (mode != 4 || (version != 3 && version != 4) || leap == 3) return unusable;
    if (stratum < 1 || stratum > 15) return unusable;
    if (be32(reply + 40) == 0) return "zero transmit time"; // the seconds are what is used
    return memcmp(reply + 24, request + 40, 8) == 0 ? nullptr : unusable; // the originate time echoes ours
}

} // namespace

int Ntp_IsDue(int event, mxml_node_t* ntp) {
    if (!ntp) return 0;
    const char* name;
    bool missingMeansYes = false;
    switch (event) {
    case NTP_EVENT_STARTUP: name = "startup", missingMeansYes = true; break;
    case NTP_EVENT_SHIFT_OPEN: name = "shift_open"; break;
    case NTP_EVENT_SHIFT_CLOSE: name = "shift_close"; break;
    default: return 0;
    }
    const char* value = mxmlElementGetAttr(ntp, name);
    // Without its attribute the start-up is due and a shift event is not. A value that is not a
    // positive number, such as "0" or "yes", means no.
    if (!value) return missingMeansYes ? 1 : 0;
    return atoi(value) > 0 ? 1 : 0;
}

int Ntp_GetMode(gxUI*, mxml_node_t* ntp) {
    if (!ntp) return -1;
    const char* mode = mxmlElementGetAttr(ntp, "mode");
    if (!mode || !Xml_FirstChild(ntp, "server")) return -1;
    // A value that is not a number gives 0, a mode in which Ntp_SyncTime asks the operator.
    return atoi(mode);
}

const char* Ntp_Query(const char* server, uint32_t* out) {
    if (!server || !out) return "getting host";
    char name[256];
    Str_Copy(name, server, sizeof name);
    int port = kPort;
    // "host:1123" is split at the last colon; "host:" and "host:12x" are refused rather than sent
    // to port 123.
    if (char* colon = strrchr(name, ':')) {
        char* end = nullptr;
        long p = strtol(colon + 1, &end, 10);
        if (end == colon + 1 || *end || p < 1 || p > 65535) return "getting host";
        port = (int)p;
        *colon = 0;
    }
    struct hostent* h = Conn_GetHostByName(name);
    if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list || !h->h_addr_list[0])
        return "getting host";
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    memcpy(&address.sin_addr, h->h_addr_list[0], 4);

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "opening socket";
    // From here on a failure is recorded instead of returned, so that each path reaches the close
    // below.
    const char* failed = nullptr;
    struct timeval tv = {kTimeoutSeconds, 0};
    unsigned char request[kPacketSize], reply[kPacketSize];
    memset(request, 0, sizeof request);
    request[0] = 0x1B; // leap indicator 0, version 3, mode 3 (client)
    // A random transmit time that the server must echo (a valid client request).
    if (getrandom(request + 40, 8, 0) != 8) failed = "writing to socket";
    else if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
             setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        failed = "setting timeout";
    else if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0)
        failed = "connecting";
    else if (send(fd, request, sizeof request, MSG_NOSIGNAL) != (ssize_t)sizeof request)
        failed = "writing to socket";
    else {
        // The socket is connected, so the kernel delivers datagrams from the queried address and
        // port only. One datagram is read: a refused one ends the exchange, and silence ends it
        // after kTimeoutSeconds.
        ssize_t n = recv(fd, reply, sizeof reply, 0);
        failed = n < 0 ? "reading from socket" : replyRefusal(reply, (int)n, request);
    }
    close(fd);
    // out stays untouched on failure. When the NTP seconds restart from 0 in 2036, the unsigned
    // subtraction wraps to the right date: 1 - 2208988800 + 4294967296 = 2085978497, in February
    // 2036.
    if (failed) return failed;
    *out = be32(reply + 40) - kUnixFrom1900; // modulo 2^32
    return nullptr;
}

int Ntp_GetTime(gxUI* ui, mxml_node_t* ntp, time_t* out) {
    if (!ntp || !out) return -1;
    const char* utc = mxmlElementGetAttr(ntp, "utc");
    const int hours = utc ? atoi(utc) : 0;
    int result = -1;
    // Held across all servers; the loop has no return, so Conn_Release gets this value back on
    // each path.
    const int acquired = Conn_Acquire(ui);
    for (mxml_node_t* s = Xml_FirstChild(ntp, "server"); s && result != 0; s = Xml_NextSibling(s, "server")) {
        char utf8[256], text[256];
        serverText(s, utf8, sizeof utf8);
        Xml_Utf8ToCp1251(utf8, text, sizeof text);
        if (ui) {
            char note[320];
            Str_Format(note, sizeof note, "ЗАПРАШИВАЕТСЯ ВРЕМЯ ОТ\n%s", text);
            Ui_MessageBox(ui, "СОЕДИНЕНИЕ", note, MB_DRAW_ONLY);
        }
        uint32_t seconds = 0;
        if (Ntp_Query(utf8, &seconds) != nullptr) continue;
        time_t t = (time_t)seconds;
        struct tm parts;
        if (!gmtime_r(&t, &parts)) continue;
        // The UTC fields plus the shift are taken as local wall time, so localtime_r in
        // Ntp_SyncTime yields the same digits. With "utc" 3, 22:30 becomes hour 25, which mktime
        // turns into 01:30 of the next day.
        parts.tm_hour += hours;
        parts.tm_isdst = -1;
        time_t local = mktime(&parts);
        if (local == (time_t)-1) continue;
        *out = local;
        result = 0;
    }
    Conn_Release(acquired);
    return result;
}

int Ntp_SyncTime(gxUI* ui, mxml_node_t* ntp, NtpClock& clock) {
    const int mode = Ntp_GetMode(ui, ntp);
    if (mode < 0 || mode > 3) return -1;
    // Bit 0 lets the run go on only above 4 minutes of skew: 4 ends with -1, 5 continues. It is
    // tested before the question, so the operator is not asked in vain.
    if (mode & 1) {
        if (clock.Read(ui) != 0 || clock.SkewMinutes() <= 4) return -1;
    }
    // Bit 1 skips the question. Without it a ui is required, and an ending other than UI_STATE_OK
    // cancels the run.
    if (!(mode & 2)) {
        if (!ui) return -1;
        char dir[256];
        int error = 0;
        gxForm* form = Ui_LoadTemplate(App_GetResDir(dir, sizeof dir), "common_dlg_ntp_time.xml", &error);
        if (!form) return -1;
        const int state = Ui_RunModal(ui, form, nullptr, UI_RUN_ADD | UI_RUN_RESET);
        ui->Del(form);
        if (state != UI_STATE_OK) return -1;
    }
    time_t t = 0;
    if (Ntp_GetTime(ui, ntp, &t) != 0) {
        Ui_MessageBox(ui, "ОШИБКА", "НЕ УДАЛОСЬ ПОЛУЧИТЬ ВРЕМЯ ОТ NTP СЕРВЕРА", MB_OK | MB_ALARM);
        return -1;
    }
    struct tm parts;
    if (!localtime_r(&t, &parts)) return -1;
    // tm counts months from 0 and years from 1900; 5 March 2031, 14:07 becomes "050331" and
    // "1407".
    const unsigned day = (unsigned)parts.tm_mday, month = (unsigned)parts.tm_mon + 1,
                   year = (unsigned)(parts.tm_year + 1900) % 100, hour = (unsigned)parts.tm_hour,
                   minute = (unsigned)parts.tm_min;
    char date[16], hhmm[16];
    Str_Format(date, sizeof date, "%02u%02u%02u", day, month, year);
    Str_Format(hhmm, sizeof hhmm, "%02u%02u", hour, minute);
    // A clock that could not be set is a failure: no success note, and the
    // start-up falls back to the controller's clock.
    if (clock.Set(ui, date, hhmm) != 0) return -1;
    char text[128];
    Str_Format(text, sizeof text, "ПОЛУЧЕНО ВРЕМЯ ОТ NTP СЕРВЕРА\n\n%02u.%02u.%02u %02u:%02u", day, month, year, hour,
               minute);
    Ui_MessageBox(ui, "УСПЕШНО", text, MB_OK);
    return 0;
}
