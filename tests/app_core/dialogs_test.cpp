// The shared dialogs (dialog loader, alarm and network-error boxes, QR screen,
// no-controller menu, reboot) and the OS helpers (brightness, amounts, clock,
// error texts, line reader, stop semaphore, the fiscal log line).
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "dialogs.h"
#include "form.h"
#include "image.h"
#include "input.h"
#include "multiline.h"
#include "private_ipc.h"
#include "qminterface.h"
#include "qmlog.h"
#include "static.h"
#include "ui_fixture.h"
#include "keys.h"

namespace {

using namespace tsupport::keys;

// Looks at the form on top of the screen whenever a key is taken by a modal loop
// (the key callback runs on the thread that runs the screen and deletes its forms).
std::function<void(gxForm*)> g_inspect;
// Walks the frame buffer's list from GetFirst on and keeps the last object that is a form, so a
// later form replaces an earlier one and objects of other types are skipped. With no form, or with
// an empty g_inspect, the key passes unobserved. The hook must copy out what it needs, because the
// form may be gone when the test goes on.
void InspectOnKey(unsigned char, unsigned char, unsigned int) {
    gxFrameBuffer* fb = gxUI::getFB();
    gxForm* top = nullptr;
    for (gxViewObject* o = fb->GetFirst(); o; o = fb->GetNext(o))
        if (auto* f = dynamic_cast<gxForm*>(o)) top = f;
    if (top && g_inspect) g_inspect(top);
}

// Gives an empty string for a null form, for a form without a multi-line named "msg" and for a
// null value, so a wrong dialog shows up as a failed comparison instead of a crash.
std::string MessageText(gxForm* f) {
    auto* m = f ? dynamic_cast<gxMultiLine*>(f->GetByName("msg")) : nullptr;
    return m && m->GetValue() ? m->GetValue() : "";
}

std::string HostFile(const char* name) {
    char path[4096];
    OsHostFile(name, path, sizeof path);
    return tsupport::ReadFile(path);
}

} // namespace

class Dialogs : public UiTest {
protected:
    // The hooks capture locals of the test bodies by reference, and those are gone by now. The
    // hook is therefore emptied before the base teardown, so that a key handled there cannot reach
    // them.
    void TearDown() override {
        g_inspect = nullptr;
        UiTest::TearDown();
    }
};

TEST_F(Dialogs, LoadDialogReportsATemplateThatCannotBeBuilt) {
    gxUI* ui = StartPlain();
    ui->SetKeyboard(InspectOnKey);
    WriteTerminal(std::string(kResDir) + "broken.xml", "<FORM>");
    WriteTerminal(std::string(kResDir) + "empty.xml", "<X/>");
    // The number in the text tells the stage that failed: -1 for a file that does not exist, -2
    // for XML with an unclosed tag, -3 for well-formed XML whose root is not FORM.
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {{"missing.xml", "НЕ УДАЛОСЬ СОЗДАТЬ ДИАЛОГ (-1)\n\nmissing.xml"},
                 {"broken.xml", "НЕ УДАЛОСЬ СОЗДАТЬ ДИАЛОГ (-2)\n\nbroken.xml"},
                 {"empty.xml", "НЕ УДАЛОСЬ СОЗДАТЬ ДИАЛОГ (-3)\n\nempty.xml"}};
    for (const Case& c : cases) {
        std::string title, text;
        g_inspect = [&](gxForm* f) { title = f->GetHeaderText(), text = MessageText(f); };
        // Without this a value left by the previous case would satisfy the brightness check below.
        OsUnlink("/.host/brightness");
        // The error box is modal and blocks inside Ui_LoadDialog, so its closing key has to be
        // queued before the call. The hook reads the title and text when that key is taken.
        keys->key(kEnter);
        EXPECT_EQ(nullptr, Ui_LoadDialog(ui, c.name));
        EXPECT_EQ("ОШИБКА", title);
        EXPECT_EQ(c.text, text);
        EXPECT_EQ("8\n", HostFile("brightness")); // the screen is woken in every case
    }
    WriteTerminal(std::string(kResDir) + "good.xml", "<FORM/>");
    OsUnlink("/.host/brightness");
    gxForm* f = Ui_LoadDialog(ui, "good.xml");
    EXPECT_NE(nullptr, f);
    EXPECT_EQ("8\n", HostFile("brightness"));
    // On success the form belongs to the caller.
    delete f;
}

TEST_F(Dialogs, WakeScreenTakesTheBrightnessSetting) {
    MakeRoot(240, 320);
    // The absent case has to come first, since the property stays set once a later case has
    // written it. The default is 8, "0" is raised to 1 so the screen never goes fully dark, and
    // "x3" gives 3 because the leading letter is skipped.
    struct Case {
        const char* property; // null: absent
        const char* level;
    } cases[] = {{nullptr, "8\n"}, {"0", "1\n"}, {"5", "5\n"}, {"x3", "3\n"}};
    for (const Case& c : cases) {
        if (c.property) OsRegSetValue("persist.sys.lcd.brightness", c.property);
        Ui_WakeScreen();
        EXPECT_EQ(c.level, HostFile("brightness")) << (c.property ? c.property : "absent");
    }
    // 7 differs from the 3 left by the last case, so the check proves that Ui_KeepAwake writes the
    // level itself.
    OsRegSetValue("persist.sys.lcd.brightness", "7");
    Ui_KeepAwake();
    EXPECT_EQ("7\n", HostFile("brightness"));
}

TEST_F(Dialogs, AlarmBoxBeepsAndEndsOnItsKeys) {
    gxUI* ui = StartPlain();
    ui->SetKeyboard(InspectOnKey);
    uint32_t back = 0;
    g_inspect = [&](gxForm* f) { back = (uint32_t)f->GetBackColor(); };
    // Each closing key has its own result: 20 for Home, 1 for Enter, -1 for Cancel.
    const struct {
        int key;
        int state;
    } cases[] = {{kHome, 20}, {kEnter, 1}, {kCancel, -1}};
    for (const auto& c : cases) {
        keys->key((uint16_t)c.key);
        EXPECT_EQ(c.state, Ui_AlarmBox(ui, "ВНИМАНИЕ", "Бумага")) << c.key;
        EXPECT_EQ(0x800000u, back);
    }
    std::string calls = HostFile("pm_calls.log");
    // One line for each of the three boxes: a box that beeped twice or stayed silent would change
    // the count.
    EXPECT_EQ(3u, (size_t)std::count(calls.begin(), calls.end(), '\n'));
    EXPECT_NE(std::string::npos, calls.find("beep 4 200"));
}

TEST_F(Dialogs, NetworkErrorBoxLayout) {
    gxUI* ui = StartPlain(240, 320);
    ui->SetKeyboard(InspectOnKey);
    int views = 0;
    std::string detail, caption;
    g_inspect = [&](gxForm* f) {
        EXPECT_STREQ("ОШИБКА СЕТИ", f->GetHeaderText());
        EXPECT_EQ(0x800000u, f->GetBackColor());
        // T is 130 here. The integer division 2 * 130 / 3 gives 86, so the detail text starts at y
        // = 88 and is 130 - 86 = 44 high.
        const int T = 320 - 40 - 150;
        for (gxViewObject* o = f->GetFirst(); o; o = f->GetNext(o)) {
            if (auto* m = dynamic_cast<gxMultiLine*>(o)) {
                views++;
                // The two multi-lines are told apart only by their order in the form: the fixed
                // heading comes first, the caller's text second. The final count of 2 also proves
                // that the hook ran once.
                if (views == 1) {
                    EXPECT_STREQ("ОШИБКА СЕТИ ИЛИ СОЕДИНЕНИЕ С СЕТЬЮ ОТСУТСТВУЕТ\n\n", m->GetValue());
                    EXPECT_EQ(2, m->GetX());
                    EXPECT_EQ(T, m->GetHeight());
                } else {
                    detail = m->GetValue();
                    EXPECT_EQ(15, m->GetX());
                    EXPECT_EQ(2 * T / 3 + 2, m->GetY());
                    EXPECT_EQ(210, m->GetWidth());
                    EXPECT_EQ(T - 2 * T / 3, m->GetHeight());
                    EXPECT_EQ(0, m->GetFontIndex());
                }
            } else if (auto* b = dynamic_cast<gxButton*>(o)) {
                caption = b->GetText();
                EXPECT_EQ(60, b->GetX());
                EXPECT_EQ(180, b->GetY());
                EXPECT_EQ(13, b->GetKeyCode());
            }
        }
    };
    keys->key(kEnter);
    Ui_NetworkError(ui, "Сервер не отвечает");
    EXPECT_EQ(2, views);
    EXPECT_EQ("Сервер не отвечает", detail);
    EXPECT_EQ("OK", caption);
}

class QrScreen : public UiTest, public testing::WithParamInterface<int> {};

// Checks the whole path: the text is shown as a symbol, the screen is captured, and an independent
// decoder has to read the same payload back from the picture.
TEST_P(QrScreen, CaptureReadsBackToThePayload) {
    const int w = GetParam(), h = w == 240 ? 320 : 800;
    gxUI* ui = StartFromRes(w, h);
    ASSERT_NE(nullptr, ui);
    const struct {
        const char* text;
        const char* payload;
    } cases[] = {
        {"ЧЕК<QR>t=20240515T1230&s=1250.00&fn=7281440500123456&i=42&fp=1234567890&n=1</QR>хвост",
         "t=20240515T1230&s=1250.00&fn=7281440500123456&i=42&fp=1234567890&n=1"},
        {"https://check.example/r?id=12345", "https://check.example/r?id=12345"},
    };
    for (size_t i = 0; i < 2; i++) {
        // Ui_ShowQr rewrites its text argument in place, so it needs a writable buffer. Text
        // between the QR tags replaces the whole string; a string without tags stays as it was.
        char text[256];
        strcpy(text, cases[i].text);
        keys->key(kEnter); // the screen is drawn before the loop takes the key
        EXPECT_EQ(1, Ui_ShowQr(ui, "common_dlg_qr.xml", nullptr, text));
        EXPECT_STREQ(cases[i].payload, text);
        std::string png = Capture("qr_screen_" + std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(i));
        // Starts at a failing value, so a command that never sets the status cannot pass.
        int status = -1;
        std::string read = tsupport::Shell("/usr/bin/zbarimg --raw -q '" + png + "'", &status);
        EXPECT_EQ(0, status);
        // The decoder ends its output with a newline, hence the one added to the expected payload.
        EXPECT_EQ(std::string(cases[i].payload) + "\n", read);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, QrScreen, testing::Values(240, 480));

// The modules leave four light modules round the symbol inside the widget, and
// the code is black on white whatever colours the template or the look give it.
TEST_F(Dialogs, QrPictureScaleQuietZoneAndColours) {
    gxUI* ui = StartPlain();
    // 10 bytes in 8-bit mode at level H need version 2: 25 modules.
    WriteTerminal(std::string(kResDir) + "qr200.xml",
                  u8R"(<FORM><STATIC name="qr" frame="0,0,200,180" color="240,240,240" justify="5"/></FORM>)");
    WriteTerminal(std::string(kResDir) + "qr30.xml", u8R"(<FORM><STATIC name="qr" frame="0,0,32,80"/></FORM>)");
    // The callback is passed as a plain function pointer, so the lambda cannot capture anything;
    // it hands its findings over through statics.
    static int side;
    static unsigned long front, back;
    static int transparent, justify;
    auto look = [](gxEvent*, intptr_t form) -> int {
        auto* qr = dynamic_cast<gxStatic*>(reinterpret_cast<gxForm*>(form)->GetByName("qr"));
        gxImage* p = qr ? qr->GetPicture() : nullptr;
        // Packs both sides into one number, so 125 by 125 reads as 125125. Zero means that the
        // widget has no picture.
        side = p ? p->GetWidth() * 1000 + p->GetHeight() : 0;
        // The fallbacks here and below match none of the expected values, so a template without
        // the widget fails the checks.
        front = qr ? qr->GetPassiveFrontColor() : 1;
        back = qr ? qr->GetPassiveBackColor() : 1;
        transparent = qr ? qr->IsTransparency() : -1;
        justify = qr ? qr->GetJustify() : -1;
        // A non-zero result ends the dialog and becomes the result of Ui_ShowQr, which is why the
        // first two calls need no key.
        return 100;
    };
    // Lower-case letters are outside the alphanumeric QR set, which forces the 8-bit mode that the
    // expected version is worked out from.
    char text[32] = "abcdefghij";
    EXPECT_EQ(100, Ui_ShowQr(ui, "qr200.xml", look, text));
    EXPECT_EQ(125 * 1000 + 125, side); // k = 180 / (25 + 2 * 4) = 5
    EXPECT_EQ(0x000000u, front);
    EXPECT_EQ(0xFFFFFFu, back);
    EXPECT_EQ(0, transparent);
    EXPECT_EQ(0, justify); // centred: the quiet zone on every side
    // Reset to a value the callback never stores, so the zero expected next proves that it ran
    // again.
    side = -1;
    EXPECT_EQ(100, Ui_ShowQr(ui, "qr30.xml", look, text));
    EXPECT_EQ(0, side); // 32 < 33 modules: shown without a picture
    keys->key(kEnter);
    EXPECT_EQ(0, Ui_ShowQr(ui, "none.xml", look, text)); // the failure box took the key
}

TEST_F(Dialogs, NoFnMenuReturnsTheConfirmedItem) {
    gxUI* ui = StartFromRes();
    // The result is the item's index from zero, so key 3 gives 2. In the fourth case key 4 must be
    // ignored: if it were accepted, the result would be 3 and key 1 would stay queued for the next
    // case.
    const struct {
        std::vector<int> keys;
        bool monitor;
        int choice;
    } cases[] = {
        {{kEnter}, false, 0},              // the first item is selected at the start
        {{kKey3}, false, 2},                  // digits choose the items
        {{kCancel, kKey2}, false, 1},       // Escape does not leave the menu
        {{kKey4, kKey1}, false, 0},            // no fourth item without the monitor
        {{kKey4}, true, 3},
    };
    for (const auto& c : cases) {
        for (int k : c.keys) keys->key((uint16_t)k);
        EXPECT_EQ(c.choice, Ui_NoFnMenu(ui, c.monitor));
    }
    OsUnlink((std::string(kResDir) + "common_menu_no_fn.xml").c_str());
    // With the template gone, the loader's error box opens in place of the menu and takes this
    // key.
    keys->key(kEnter);
    EXPECT_EQ(-1, Ui_NoFnMenu(ui, false));
}

TEST_F(Dialogs, AmountInputsRoundAndRefuse) {
    StartPlain();
    gxInput input(0, 0, 100, 30, 10, 0x0009);
    input.SetRadix(2);
    // All rows share one input, so their order matters: a refused amount leaves the value of the
    // last accepted row. The input holds the digits without the point: 12.345 is rounded to 12.35
    // and kept as "1235". 12345678.90 fills all ten digits, while 123456789.10 would need eleven.
    const struct {
        const char* amount;
        int result;
        const char* digits; // the input's value afterwards
        const char* shown;  // Ui_GetAmount
    } cases[] = {
        {"12.345", 0, "1235", "12.35"}, {"5", 0, "500", "5.00"},       {"0.004", 0, "000", "0.00"},
        {"9.999", 0, "1000", "10.00"},  {"12345678.9", 0, "1234567890", "12345678.90"},
        {"123456789.1", -1, "1234567890", "12345678.90"}, // one digit too many: refused, kept
        {"12,50", -1, "1234567890", "12345678.90"},       {"", -1, "1234567890", "12345678.90"},
        {"1.2.3", -1, "1234567890", "12345678.90"},       {"-", -1, "1234567890", "12345678.90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(c.result, Ui_SetAmount(&input, c.amount));
        EXPECT_STREQ(c.digits, input.GetValue());
        EXPECT_STREQ(c.shown, Ui_GetAmount(&input));
    }
    gxInput plain(0, 0, 100, 30, 10, 1);
    plain.SetValue("12345");
    EXPECT_STREQ("12345", Ui_GetAmount(&plain)); // radix 0: as it stands
    EXPECT_EQ(0, Ui_SetAmount(&plain, "2.5"));
    EXPECT_STREQ("3", plain.GetValue()); // rounded to whole units
    plain.SetRadix(2);
    plain.SetValue("12345");
    EXPECT_STREQ("123.45", Ui_GetAmount(&plain));
    plain.SetValue("5");
    // A value shorter than the fraction is padded with zeros on the left.
    EXPECT_STREQ("0.05", Ui_GetAmount(&plain));
    EXPECT_EQ(-1, Ui_SetAmount(nullptr, "1"));
}

TEST(OsHelpers, ClockCarriesInTheOsRecordsWay) {
    // The fourth row carries all the way: second 60 makes minute 60, then hour 24, day 32, month
    // 13 and finally the next year, while weekday 6 wraps to 0. In the last row day 32 becomes 1
    // and moves month 13 to 14, which is month 2 of 2025.
    const struct {
        LocalTime in, out;
    } cases[] = {
        {{2024, 5, 10, 12, 30, 75, 3}, {2024, 5, 10, 12, 31, 15, 3}},
        {{2024, 5, 10, 24, 0, 0, 3}, {2024, 5, 11, 0, 0, 0, 4}},
        {{2024, 4, 30, 24, 0, 0, 2}, {2024, 4, 31, 0, 0, 0, 3}}, // day 31 is never carried
        {{2024, 12, 31, 23, 59, 60, 6}, {2025, 1, 1, 0, 0, 0, 0}},
        {{2024, 13, 32, 0, 0, 0, 7}, {2025, 2, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        LocalTime t = c.in;
        Sys_NormalizeTime(&t);
        // Compares all fields at once, the weekday included, so the message prints every one of
        // them.
        EXPECT_EQ(0, memcmp(&t, &c.out, sizeof t))
            << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":" << t.second << " w"
            << t.weekday;
    }
}

TEST(OsHelpers, TextsAndLines) {
    // Several codes share one text. Zero and -3303 give an empty string rather than null, so the
    // result can be printed as it is.
    EXPECT_STREQ(Sys_OsErrorText(-3405), Sys_OsErrorText(-3414));
    EXPECT_STREQ("USB порт занят.", Sys_OsErrorText(-3405));
    EXPECT_STREQ(Sys_OsErrorText(-2201), Sys_OsErrorText(-1019));
    EXPECT_STREQ("Соединение активно.", Sys_OsErrorText(1));
    EXPECT_STREQ("Неправильный указатель устройства.", Sys_OsErrorText(-1000));
    EXPECT_STREQ("", Sys_OsErrorText(0));
    EXPECT_STREQ("", Sys_OsErrorText(-3303));

    struct tm t{};
    // The fields of struct tm count years from 1900 and months from 0, so 124 and 2 mean March
    // 2024.
    t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 5, t.tm_hour = 7, t.tm_min = 8, t.tm_sec = 9;
    EXPECT_STREQ("05.03.2024", Sys_DateText(&t));
    EXPECT_STREQ("07:08:09", Sys_TimeText(&t));
    // A null time still gives a full date; only its length is fixed.
    EXPECT_EQ(10u, strlen(Sys_DateText(nullptr)));

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const char data[] = "ab\r\ncd\nabcdef\n\nxy";
    ASSERT_EQ((ssize_t)strlen(data), write(fds[1], data, strlen(data)));
    // Without closing the write end, the last reads would wait for more data instead of seeing the
    // end of the pipe.
    close(fds[1]);
    char line[8];
    // The size includes the terminating zero, so size 4 splits "abcdef" into "abc" and "def". The
    // newline after "def" is still unread and gives the first empty line; the blank line gives the
    // second. "xy" has no newline but still counts as a line, and only the read after it returns
    // 0. The "\r" of the first line is dropped.
    const struct {
        int size, result;
        const char* text;
    } reads[] = {{8, 1, "ab"}, {8, 1, "cd"}, {4, 1, "abc"}, {4, 1, "def"}, {4, 1, ""}, {4, 1, ""},
                 {8, 1, "xy"}, {8, 0, ""}};
    for (const auto& r : reads) {
        EXPECT_EQ(r.result, Sys_ReadLine(fds[0], line, r.size));
        EXPECT_STREQ(r.text, line);
    }
    // Size 1 has room for the terminator only, so nothing can be read; a null buffer is refused in
    // the same way.
    EXPECT_EQ(0, Sys_ReadLine(fds[0], line, 1));
    EXPECT_EQ(0, Sys_ReadLine(fds[0], nullptr, 8));
    close(fds[0]);

    sem_t stop;
    sem_init(&stop, 0, 0);
    EXPECT_TRUE(Sys_SemNotPosted(&stop));
    sem_post(&stop);
    EXPECT_FALSE(Sys_SemNotPosted(&stop)); // the post is taken
    EXPECT_TRUE(Sys_SemNotPosted(&stop));
    sem_destroy(&stop);
    // Null counts as posted, so a loop that runs while this is true ends at once.
    EXPECT_FALSE(Sys_SemNotPosted(nullptr));
}

TEST_F(Dialogs, SimSlotsAndTheNetworkGauge) {
    gxUI* ui = StartFromRes();
    EXPECT_EQ(1, Sys_SimSlotCount());
    // Only the value 2 changes the count here; an absent property and "0" both give one slot.
    OsRegSetValue("ro.fac.simsocket", "2");
    EXPECT_EQ(2, Sys_SimSlotCount());
    OsRegSetValue("ro.fac.simsocket", "0");
    EXPECT_EQ(1, Sys_SimSlotCount());
    gxViewObject* net = Status_GetNetLevel(ui);
    ASSERT_NE(nullptr, net);
    EXPECT_EQ(GX_TYPE_NETLEVEL, net->GetType());
}

// The application's log line and the reboot's line reach the fiscal log through
// queue 111; the test hands them to the library's log writer as the server does.
TEST_F(Dialogs, LogLinesReachTheFiscalLogInCp866) {
    ASSERT_TRUE(InPrivateIpc()) << "needs a private IPC namespace (run as root)";
    gxUI* ui = StartPlain();
    // The key is fixed and IPC_EXCL refuses an existing queue, so the test cannot take over one
    // that somebody else is using.
    int q = msgget(QM_QUEUE_KEY, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(q, 0);
    // The senders find the queue through this static id, so it has to be set before the first log
    // line.
    QMInterface::msgQueue = q;
    QMLog_Init();
    // Empties the queue without waiting and returns the number of records. The first payload byte
    // is the category, 30 for these lines, and the text follows, so its length is n - 1. A failed
    // msgrcv returns -1, which ends the loop once the queue is empty.
    auto serve = [&] {
        QMQueueMessage m;
        ssize_t n;
        int records = 0;
        while ((n = msgrcv(q, &m, QM_PAYLOAD, QM_MSG_LOG, IPC_NOWAIT)) >= 2) {
            EXPECT_EQ(30, m.data[0]);
            QMLog_Add2Log(m.data + 1, (unsigned int)(n - 1), m.data[0]);
            records++;
        }
        return records;
    };
    Sys_LogLine("Касса №%d: смена открыта «%s»", 7, "Ёлка");
    // A null format sends nothing, so a single record is expected below.
    Sys_LogLine(nullptr);
    EXPECT_EQ(1, serve());
    // A template value that does not parse leaves its line.
    WriteTerminal(std::string(kResDir) + "bad.xml", u8R"(<FORM><STATIC frame="1,2,3,4" font="один"/></FORM>)");
    // The starting value shows that the loader really writes 0: a bad attribute is logged but does
    // not stop the form from being built.
    int error = 99;
    delete Ui_LoadTemplate(kResDir, "bad.xml", &error);
    EXPECT_EQ(0, error);
    EXPECT_EQ(1, serve());

    // Reboot: cancelled with a UI, nothing; without one, the line and the reboot.
    keys->key(kCancel);
    EXPECT_EQ(0, Common_Reboot(ui));
    EXPECT_EQ(0, serve());
    EXPECT_EQ("", HostFile("pm_calls.log"));
    Common_Reboot(nullptr);
    EXPECT_EQ(1, serve());
    EXPECT_NE(std::string::npos, HostFile("pm_calls.log").find("reboot"));

    char path[128];
    QMLog_GetFilePath(path, sizeof path);
    int status = -1;
    std::string text = tsupport::Shell("/usr/bin/iconv -f CP866 -t UTF-8 '" + Host(path) + "'", &status);
    EXPECT_EQ(0, status);
    // CP866 has no angle quotes, so they arrive as straight ones.
    EXPECT_NE(std::string::npos, text.find(u8"Касса №7: смена открыта \"Ёлка\"")) << text;
    EXPECT_NE(std::string::npos, text.find("### OS reboot ###")) << text;
    EXPECT_NE(std::string::npos, text.find(u8"Ui_Template: <STATIC> font=\"один\" is not a number; default kept"))
        << text;
    // A System V queue outlives the process, so it is removed by hand, and the id is reset so that
    // later lines are not sent to a dead queue.
    msgctl(q, IPC_RMID, nullptr);
    QMInterface::msgQueue = -1;
}

TEST(HostLayer, CrashReportNamesTheSignal) {
    std::string root = osal::MakeTerminalRoot("crash");
    // The signal has to kill a process, so a child takes it. The root is made before the fork,
    // which lets the parent find the report there.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGABRT, OsSaveCrashReport);
        raise(SIGABRT);
        // Reached only if the process survives the signal; the normal exit then fails the
        // WIFSIGNALED check. _exit keeps the child from running the parent's exit handlers.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The handler must not swallow the signal: after writing the report the process still has to
    // die of SIGABRT, so that its parent sees the real cause.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGABRT, WTERMSIG(status));
    std::string report = tsupport::ReadFile(root + "/.host/crash_report");
    EXPECT_EQ(0u, report.find("signal 6\n")) << report;
    osal::RemoveTerminalRoot(root);
}
