#include "wraps.h"

#include <stdio.h>
#include <string.h>

#include "message_box.h"
#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"

class gxUI;

Wraps& W() {
    static Wraps w;
    return w;
}

namespace {

std::vector<std::string> JournalLines() {
    char path[4096];
    std::vector<std::string> lines;
    if (!OsHostFile("network.log", path, sizeof path)) return lines;
    const std::string text = tsupport::ReadFile(path);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// A journal line as a word of the record, or "" for the calls the tests pass over
// (the module opened and closed, the addresses set and read).
std::string Word(const std::string& line) {
    static const struct {
        const char* call;
        const char* word;
    } kWords[] = {{"OsWifiConnect(", "connect"},
                  {"OsWifiCheck(", "check"},
                  {"OsNetSetRoute(", "route"},
                  {"OsWifiDisconnect(", "disconnect"}};
    for (const auto& w : kWords) {
        if (line.compare(0, strlen(w.call), w.call) != 0) continue;
        const size_t eq = line.rfind(" = ");
        const std::string result = eq == std::string::npos ? "" : line.substr(eq + 3);
        // A connect still in progress (1) has not refused.
        return result == "0" || result == "1" ? w.word : std::string(w.word) + " " + result;
    }
    return "";
}

void See(const std::string& what) {
    const size_t at = JournalLines().size();
    if (what == "ping" && !W().seen.empty() && W().seen.back() == std::make_pair(at, what)) return;
    W().seen.emplace_back(at, what);
}

} // namespace

void Restart() {
    W() = Wraps();
    W().journalFrom = JournalLines().size();
}

std::string Calls() {
    std::vector<std::string> words;
    const std::vector<std::string> journal = JournalLines();
    size_t next = 0;
    for (size_t line = W().journalFrom; line <= journal.size(); ++line) {
        for (; next < W().seen.size() && W().seen[next].first <= line; ++next) words.push_back(W().seen[next].second);
        if (line == journal.size()) break;
        const std::string w = Word(journal[line]);
        if (!w.empty()) words.push_back(w);
    }
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : "|") + w;
    return s;
}

std::string Titles() {
    std::string s;
    for (const Box& b : W().boxes) s += (s.empty() ? "" : "|") + b.title;
    return s;
}

std::string SettingsWith(const std::string& sections) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<parvela>\n" + sections + "</parvela>\n";
}

namespace {
// Stands in for a controller that takes the time: the terminal clock is then set
// to the same minute, as the real one does after the controller's answer.
struct Clock final : NtpClock {
    int Read(gxUI*) override { return W().readClockResult; }
    unsigned SkewMinutes() override { return W().clockSkewMinutes; }
    int Set(gxUI*, const char* date, const char* time) override {
        See(std::string("set ") + (date ? date : "") + " " + (time ? time : ""));
        if (W().setDateTimeResult != 0) return W().setDateTimeResult;
        unsigned d, m, y, h, mi;
        if (!date || !time || sscanf(date, "%2u%2u%2u", &d, &m, &y) != 3 || sscanf(time, "%2u%2u", &h, &mi) != 2)
            return -1;
        ST_TIME t;
        memset(&t, 0, sizeof t);
        t.Year = (int)(2000 + y);
        t.Month = (int)m;
        t.Day = (int)d;
        t.Hour = (int)h;
        t.Minute = (int)mi;
        t.Second = 1;
        return OsSetTime(&t) == 0 ? 0 : -1;
    }
};
} // namespace

NtpClock& TestClock() {
    static Clock clock;
    return clock;
}

namespace {
// Every message box of the program is recorded and answered OK, in place of the screen.
int RecordBox(const char* title, const char* text, unsigned short flags) {
    W().boxes.push_back({title ? title : "", text ? text : "", flags});
    // The note the synchronisation shows before it asks a server.
    static const std::string kAsking = "ЗАПРАШИВАЕТСЯ ВРЕМЯ ОТ\n";
    if (W().boxes.back().text.compare(0, kAsking.size(), kAsking) == 0)
        See("ask " + W().boxes.back().text.substr(kAsking.size()));
    return 1;
}
[[maybe_unused]] const bool boxesRecorded = (Ui_SetMessageBoxHook(RecordBox), true);
} // namespace

// The ping, wrapped so that a test can act right after a given ping of a run.
extern "C" {
int __real_OsNetPing(const char* address, int timeoutMs);
int __wrap_OsNetPing(const char* address, int timeoutMs) {
    int r = __real_OsNetPing(address, timeoutMs);
    See("ping");
    ++W().pings;
    if (W().afterPing) W().afterPing(W().pings);
    return r;
}
}
