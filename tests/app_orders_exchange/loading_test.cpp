// Route-sheet and order loading against the back-office kit over every scheme,
// the request/answer files with the answer writer's faults, the ESC abort, and
// the choice of the client entry.
#include "exchange_fixture.h"

#include "client_proto.h"
#include "net_guard.h"
#include "order_file.h"
#include "xml_helpers.h"

#include <ctype.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <thread>

using namespace extest;
using tsupport::BoFolder;
using tsupport::BoScheme;

namespace {

const char kRegistry3[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><orderfiles><file name=\"123-77-4501.xml\" barcode=\"4600000045016\"/>"
    "<file name=\"123-77-4502.xml\"/><file name=\"123-77-4503.xml\"/><file/></orderfiles>";

std::string Order(const char* number, const char* attrs = "") {
    return std::string(u8"<?xml version=\"1.0\" encoding=\"utf-8\"?><order order_num=\"") + number + "\" " + attrs +
           u8"><goods><item id=\"11\" name=\"Вода 0,5 л\" price=\"45.50\" quantity=\"2\" tax=\"1\"/></goods>"
           u8"<payments><item type=\"0\" amount=\"91.00\"/></payments></order>";
}

// The route sheet 77 of three orders (and an entry without a name) in a folder.
void PutRouteSheet(const BoFolder& f) {
    tsupport::WriteFile(f.file("123-77-r.xml"), kRegistry3);
    for (const char* n : {"4501", "4502", "4503"})
        tsupport::WriteFile(f.file(std::string("123-77-") + n + ".xml"), Order(n));
}

class LoadTest : public ExchangeTest, public testing::WithParamInterface<BoScheme> {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        if (testing::Test::IsSkipped() || HasFatalFailure()) return;
        if ((GetParam() == BoScheme::Ftps || GetParam() == BoScheme::Sftp) && !Kit().full)
            GTEST_SKIP() << "vsftpd and sshd need root";
    }
};

std::string SchemeName(const testing::TestParamInfo<BoScheme>& info) { return tsupport::BoSchemeName(info.param); }

} // namespace

// A route sheet with its request, the archive, a single order, and an append load
// that keeps the orders with receipts made here.
TEST_P(LoadTest, RouteSheetOrderAndAppend) {
    BoFolder f = folder(GetParam());
    tsupport::Shell("mkdir -m 0777 '" + f.file("arch") + "'");
    PutRouteSheet(f);
    tsupport::BackOfficeAnswers(f, u8"mode=ok\ntext=МЛ 77 от 03.03.2025\ncount=3\n");
    std::string e = entryOf(f);
    setClient("<loadorderlist " + e + " timeout=\"30\" period=\"0\" arch=\"arch\"/><loadorder " + e + " arch=\"arch\"/>");

    Str_Copy(Order_WorkState()->routeSheet, "77", 32);
    keys->key(kEnter);
    ASSERT_EQ(3, Client_LoadOrderList(ui, 0)) << Client_LastError();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (Message{"УСПЕШНО",
                                        "МАРШРУТНЫЙ ЛИСТ ЗАГРУЖЕН\n\nМЛ 77 от 03.03.2025\nКОЛ-ВО ЗНД: 3\nЗАГРУЖ ЗНД: 3", 1}));
    mxml_node_t* doc;
    mxml_node_t* files = Element(work("r.xml"), "orderfiles", &doc);
    EXPECT_EQ("123", AttrOf(files, "fr"));
    EXPECT_EQ("7700000001", AttrOf(files, "inn"));
    EXPECT_EQ("77", AttrOf(files, "list_id"));
    mxmlDelete(doc);
    for (const char* n : {"4501", "4502", "4503"}) {
        std::string name = std::string("123-77-") + n + ".xml";
        mxml_node_t* order = Element(work(name), "order", &doc);
        EXPECT_EQ("77", AttrOf(order, "list_id")) << name;
        mxmlDelete(doc);
        EXPECT_TRUE(tsupport::ReadFile(f.file(name)).empty()) << name << " left in place";
        EXPECT_FALSE(tsupport::ReadFile(f.file("arch/" + name)).empty()) << name << " not archived";
    }
    EXPECT_FALSE(tsupport::ReadFile(f.file("arch/123-77-r.xml")).empty());
    EXPECT_FALSE(workHas("r.xml.tmp"));
    EXPECT_TRUE(tsupport::ReadFile(f.file("123-77.st1")).empty()) << "request left on the server";
    EXPECT_TRUE(tsupport::ReadFile(f.file("123-77.st3")).empty()) << "answer left on the server";

    // One more order, without a request.
    tsupport::WriteFile(f.file("123-77-4504.xml"), Order("4504"));
    Str_Copy(Order_WorkState()->order, "4504", 32);
    messages.clear();
    keys->key(kEnter);
    ASSERT_EQ(0, Client_LoadOrder(ui)) << Client_LastError();
    EXPECT_EQ(messages.back(), (Message{"УСПЕШНО", "ЗНД ЗАГРУЖЕН\n\n\nКОЛ-ВО ЗНД: 1", 1}));
    EXPECT_TRUE(workHas("123-77-4504.xml"));
    EXPECT_FALSE(workHas("temp.xml"));
    EXPECT_NE(std::string::npos, tsupport::ReadFile(work("r.xml")).find("123-77-4504.xml"));
    EXPECT_FALSE(tsupport::ReadFile(f.file("arch/123-77-4504.xml")).empty());

    // Append: 4501 paid here, 4502 returned in full here; both stay as they are.
    const std::string paid = Order("4501", "list_id=\"77\" state=\"paid\"");
    std::string returned = Order("4502", "list_id=\"77\" state=\"order\"");
    returned.insert(returned.rfind("</order>"), "<cheque type=\"sale\"/><cheque type=\"reverse\"/>");
    tsupport::WriteFile(work("123-77-4501.xml"), paid);
    tsupport::WriteFile(work("123-77-4502.xml"), returned);
    PutRouteSheet(f);
    messages.clear();
    keys->key(kEnter);
    ASSERT_EQ(1, Client_LoadOrderList(ui, 1)) << Client_LastError();
    EXPECT_EQ(messages.back(), (Message{"УСПЕШНО",
                                        "МАРШРУТНЫЙ ЛИСТ ЗАГРУЖЕН\n\nМЛ 77 от 03.03.2025\nКОЛ-ВО ЗНД: 3\nЗАГРУЖ ЗНД: 1", 1}));
    EXPECT_EQ(paid, tsupport::ReadFile(work("123-77-4501.xml")));
    EXPECT_EQ(returned, tsupport::ReadFile(work("123-77-4502.xml")));
    std::string registry = tsupport::ReadFile(work("r.xml"));
    EXPECT_NE(std::string::npos, registry.find("123-77-4504.xml")) << registry;
    EXPECT_FALSE(workHas("r.xml.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Schemes, LoadTest,
                         testing::Values(BoScheme::Http, BoScheme::Https, BoScheme::Ftp, BoScheme::Ftps, BoScheme::Sftp),
                         SchemeName);

// The request files, byte for byte: the date-time line that the answer must repeat,
// the kind, the serial, the INN, and the operation's own lines; the route-sheet and
// access requests end in a line feed, the order request does not.
TEST_F(ExchangeTest, RequestFilesHoldExactlyTheirLines) {
    BoFolder f = folder(BoScheme::Ftp);
    PutRouteSheet(f);
    tsupport::WriteFile(f.file("123-77-4504.xml"), Order("4504"));
    tsupport::BackOfficeAnswers(f, "mode=ok\ntext=OK\ncount=3\n");
    std::string e = entryOf(f);
    setClient("<loadorderlist " + e + " timeout=\"30\" period=\"0\"/><loadorder " + e +
              " timeout=\"30\" period=\"0\"/><checkaccess " + e + " timeout=\"30\" period=\"0\"/>");
    Str_Copy(Order_WorkState()->routeSheet, "77", 32);
    keys->key(kEnter);
    ASSERT_EQ(3, Client_LoadOrderList(ui, 0)) << Client_LastError();
    Str_Copy(Order_WorkState()->order, "4504", 32);
    keys->key(kEnter);
    ASSERT_EQ(0, Client_LoadOrder(ui)) << Client_LastError();
    char name[CLIENT_PERSON_NAME_SIZE];
    ASSERT_EQ(0, Client_CheckAccess(ui, "agent9", "4500123456770000000001", name));

    const struct {
        const char* file;
        std::string rest; // every line after the date-time
    } requests[] = {
        {".123-77.st1.seen", "ML\n123\n7700000001\nagent7\n77\n"},
        {".123-77-4504.st1.seen", "ZND\n123\n7700000001\nagent7\n77\n4504"},
        {".123-dostup-agent9.st1.seen", "DOSTUP\n123\n7700000001\nagent9\n4500123456770000000001\n"},
    };
    for (const auto& r : requests) {
        std::string got = tsupport::ReadFile(f.file(r.file));
        ASSERT_FALSE(got.empty()) << r.file;
        const size_t eol = got.find('\n');
        ASSERT_NE(std::string::npos, eol) << r.file;
        // "%F %T", the default date-time format: 2025-03-03 14:05:09
        const std::string stamp = got.substr(0, eol);
        EXPECT_EQ(19u, stamp.size()) << r.file << ": " << stamp;
        for (size_t k = 0; k < stamp.size(); k++)
            EXPECT_TRUE(std::string("dddd-dd-dd dd:dd:dd")[k] == 'd' ? isdigit((unsigned char)stamp[k]) != 0
                                                                     : stamp[k] == "dddd-dd-dd dd:dd:dd"[k])
                << r.file << ": " << stamp;
        EXPECT_EQ(r.rest, got.substr(eol + 1)) << r.file;
    }
}

// A failed download stops the load: the first orders stay, the registry is not written.
TEST_F(ExchangeTest, FailureOnThirdFileLeavesRegistryUnwritten) {
    BoFolder f = folder(BoScheme::Http);
    tsupport::WriteFile(f.file("123-77-r.xml"),
                        "<?xml version=\"1.0\"?><orderfiles><file name=\"a-1.xml\"/><file name=\"a-2.xml\"/><file name=\"a-3.xml\"/>"
                        "<file name=\"a-4.xml\"/><file name=\"a-5.xml\"/></orderfiles>");
    for (const char* n : {"a-1.xml", "a-2.xml", "a-4.xml", "a-5.xml"}) tsupport::WriteFile(f.file(n), Order("1"));
    setClient("<loadorderlist " + entryOf(f) + "/>");
    Str_Copy(Order_WorkState()->routeSheet, "77", 32);
    keys->key(kEnter);
    EXPECT_EQ(CLIENT_ERR_REFUSED, Client_LoadOrderList(ui, 0));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ("ОШИБКА", messages.back().title);
    EXPECT_TRUE(workHas("a-1.xml"));
    EXPECT_TRUE(workHas("a-2.xml"));
    EXPECT_FALSE(workHas("a-4.xml"));
    EXPECT_FALSE(workHas("r.xml"));
    EXPECT_FALSE(workHas("r.xml.tmp")) << "a failed load leaves no download of its registry";
}

// A load cut short (killed before it took its registry over) leaves the
// registry's download: the next start tells the operator and removes it; one
// that had taken the registry over loses only the leftover, without a word.
TEST_F(ExchangeTest, LoadCutShortIsToldAtTheNextStart) {
    struct {
        const char* name;
        bool download, registryAfter, unfinishedWrite, told;
    } cases[] = {
        {"nothing left", false, false, false, false},
        {"cut before the registry", true, false, false, true},
        {"cut while the registry was written", true, false, true, true},
        {"registry taken, leftover only", true, true, false, false},
        {"registry written, then cut before its rename", true, true, true, true},
    };
    const std::string older = "<?xml version=\"1.0\"?><orderfiles list_id=\"old\"/>";
    for (const auto& c : cases) {
        for (const char* n : {"r.xml", "r.xml.tmp", "r.xml.new"}) unlink(work(n).c_str());
        messages.clear();
        if (!c.registryAfter) {
            ASSERT_TRUE(tsupport::WriteFile(work("r.xml"), older));
        }
        if (c.download) {
            ASSERT_TRUE(tsupport::WriteFile(work("r.xml.tmp"), older));
        }
        if (c.registryAfter) {
            // A later modification time than the download's, whatever the clock's grain.
            struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
            clock_gettime(CLOCK_REALTIME, &later[1]);
            later[1].tv_sec += 2;
            ASSERT_TRUE(tsupport::WriteFile(work("r.xml"), older));
            ASSERT_EQ(0, utimensat(AT_FDCWD, work("r.xml").c_str(), later, 0));
        }
        if (c.unfinishedWrite) {
            ASSERT_TRUE(tsupport::WriteFile(work("r.xml.new"), "<?xml"));
        }
        EXPECT_EQ(c.told, Order_SettleCutLoad(ui)) << c.name;
        ASSERT_EQ(c.told ? 1u : 0u, messages.size()) << c.name;
        if (c.told) {
            EXPECT_EQ("ВНИМАНИЕ", messages[0].title);
            EXPECT_EQ("ЗАГРУЗКА МАРШРУТНОГО ЛИСТА НЕ ЗАВЕРШЕНА\n\nПОВТОРИТЕ ЗАГРУЗКУ МЛ", messages[0].text);
        }
        EXPECT_FALSE(workHas("r.xml.tmp")) << c.name;
        EXPECT_FALSE(workHas("r.xml.new")) << c.name;
        EXPECT_TRUE(workHas("r.xml")) << c.name << ": the registry in place stays";
    }
}

// Downloaded files that are not UTF-8 or past the bounds of a document are
// refused before they are parsed: the operator reads why, the order file goes,
// no registry is written.
TEST_F(ExchangeTest, HostileDownloadsAreRefusedBeforeTheParser) {
    BoFolder f = folder(BoScheme::Http);
    std::string attrs;
    for (int i = 0; i < 20000; i++) attrs += " a" + std::to_string(i) + "=\"\"";
    std::string deep;
    for (int i = 0; i < 5000; i++) deep += "<g>";
    const std::string declared = "<?xml version=\"1.0\"?>";
    const std::string oneOrder = declared + "<orderfiles><file name=\"a-1.xml\"/></orderfiles>";
    struct Case {
        const char* name;
        std::string registry, order;
        const char* text;
    } cases[] = {
        {"FE FF in the registry", declared + "<orderfiles><file name=\"a-1.xml\" b=\"\xFE\xFF\"/></orderfiles>",
         Order("1"), "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!\n123-77-r.xml"},
        {"attributes past the bound in the registry", declared + "<orderfiles" + attrs + "/>", Order("1"),
         "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!\n123-77-r.xml\nСЛИШКОМ БОЛЬШОЙ ДОКУМЕНТ"},
        {"FE FF in an order", oneOrder, declared + "<order b=\"\xFF\xFE\"/>", "СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\na-1.xml"},
        {"nesting past the bound in an order", oneOrder, declared + "<order>" + deep,
         "СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\na-1.xml\nСЛИШКОМ БОЛЬШОЙ ДОКУМЕНТ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsupport::WriteFile(f.file("123-77-r.xml"), c.registry);
        tsupport::WriteFile(f.file("a-1.xml"), c.order);
        setClient("<loadorderlist " + entryOf(f) + "/>");
        Str_Copy(Order_WorkState()->routeSheet, "77", 32);
        messages.clear();
        keys->key(kEnter);
        EXPECT_EQ(-1, Client_LoadOrderList(ui, 0));
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), (Message{"ОШИБКА", c.text, 9}));
        EXPECT_FALSE(workHas("a-1.xml"));
        EXPECT_FALSE(workHas("r.xml"));
        tsupport::Shell("rm -f '" + work("") + "'*");
    }
}

// Names from a server registry become plain names of the work directory.
TEST_F(ExchangeTest, RegistryNamesStayInTheWorkDirectory) {
    BoFolder f = folder(BoScheme::Ftp);
    tsupport::Shell("mkdir -m 0777 '" + f.file("sub") + "'");
    struct Case {
        const char* entry;
        int result;
        const char* local; // written in the work directory, or null
    } cases[] = {
        {"sub/../../settings.xml", 0, nullptr},  // the remote name as given; not found there
        {"sub/o-1.xml", 1, "o-1.xml"},
        {"r.xml", -1, nullptr},
        {"..", -1, nullptr},
        {"a\\b.xml", -1, nullptr},
    };
    tsupport::WriteFile(f.file("sub/o-1.xml"), Order("1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        tsupport::WriteFile(f.file("123-77-r.xml"), std::string("<?xml version=\"1.0\"?><orderfiles><file name=\"") + c.entry + "\"/></orderfiles>");
        setClient("<loadorderlist " + entryOf(f) + "/>");
        std::string settingsBefore = tsupport::ReadFile(Host("/data/app/MAINAPP/data/settings.xml"));
        Str_Copy(Order_WorkState()->routeSheet, "77", 32);
        messages.clear();
        keys->key(kEnter);
        int r = Client_LoadOrderList(ui, 0);
        if (c.result >= 0 && c.local) {
            EXPECT_EQ(c.result, r) << Client_LastError();
            EXPECT_TRUE(workHas(c.local));
        } else if (c.result < 0) {
            EXPECT_EQ(-1, r);
            EXPECT_EQ(messages.back(), (Message{"ОШИБКА", std::string("НЕДОПУСТИМОЕ ИМЯ ФАЙЛА ЗНД!\n") + c.entry, 9}));
        } else {
            EXPECT_LT(r, 0); // the server has no such file
        }
        EXPECT_EQ(settingsBefore, tsupport::ReadFile(Host("/data/app/MAINAPP/data/settings.xml")));
        EXPECT_EQ("", tsupport::Shell("find '" + Host("/data/app/MAINAPP/data") + "' -maxdepth 1 -type f ! -name settings.xml ! -name '*.pem' -newer '" +
                                      Host("/data/app/MAINAPP/data/settings.xml") + "'"));
        tsupport::Shell("rm -f '" + work("") + "'*");
    }
}

// The answer writer's faults give the operator the texts of the exchange.
TEST_F(ExchangeTest, AnswerFaults) {
    BoFolder f = folder(BoScheme::Http);
    PutRouteSheet(f);
    struct Case {
        const char* conf;
        const char* timing;
        int result;
        const char* text;
    } cases[] = {
        {u8"mode=fail\ntext=Маршрутный лист не найден\n", "timeout=\"20\" period=\"0\"", -1, "Маршрутный лист не найден"},
        {"mode=empty\n", "timeout=\"20\" period=\"0\"", -1, "ОШИБКА СОЗДАНИЯ ФАЙЛА ОТВЕТА НА СЕРВЕРЕ"},
        {"mode=malformed\n", "timeout=\"20\" period=\"0\"", -1, "НЕПРАВИЛЬНЫЙ ФОРМАТ ФАЙЛА ОТВЕТА СЕРВЕРА\n123-77.st3"},
        {"mode=stale\n", "timeout=\"2\" period=\"0\"", CLIENT_WAIT_TIMEOUT, "ПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА"},
        {"mode=never\n", "timeout=\"1\" period=\"0\"", CLIENT_WAIT_TIMEOUT, "ПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА"},
        {"mode=ok\ntext=late\ndelay=1\ncount=5\n", "timeout=\"20\" period=\"1\"", 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        tsupport::BackOfficeAnswers(f, c.conf);
        setClient(std::string("<loadorderlist ") + entryOf(f) + " " + c.timing + "/>");
        Str_Copy(Order_WorkState()->routeSheet, "77", 32);
        messages.clear();
        keys->key(kEnter);
        EXPECT_EQ(c.result, Client_LoadOrderList(ui, 0));
        ASSERT_FALSE(messages.empty());
        if (c.text)
            EXPECT_EQ(messages.back(), (Message{"ОШИБКА", c.text, 9}));
        else
            EXPECT_EQ(messages.back(), (Message{"УСПЕШНО", "МАРШРУТНЫЙ ЛИСТ ЗАГРУЖЕН\n\nlate\nКОЛ-ВО ЗНД: 5\nЗАГРУЖ ЗНД: 3", 1}));
        tsupport::Shell("rm -f '" + work("") + "'* '" + f.file("") + "'*.st?");
    }
}

// A back office behind a dying link (the kit's slow door) trickles the route
// sheet's file one byte every 0.2 s, never slow enough for the read time-out:
// the load ends once the clock passes the request's deadline (the status line and
// headers within twice the link's time-out, the body within it) with the
// operation's error text, and nothing half-loaded stays in the work directory.
TEST_F(ExchangeTest, SlowBackOfficeIsCutAtTheDeadline) {
    BoFolder direct = folder(BoScheme::Http);
    PutRouteSheet(direct);
    BoFolder f = tsupport::BackOfficeSlowDoor(Kit(), direct);
    ASSERT_NE(direct.url, f.url) << "the kit has no slow door";
    const uint32_t timeoutMs = Conn_Current()->timeout;
    const std::string uri = f.url.substr(f.url.find("/bo/")) + "/123-77-r.xml";
    const char head[] = "ОШИБКА 1 ВЫПОЛНЕНИЯ ЗАПРОСА GET:\nПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА\n123-77-r.xml";
    const char body[] = "ЗАПРОС GET СБОЙ ПРИЕМА БЛОКА ФАЙЛА:\nПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА\n123-77-r.xml";
    struct Case {
        const char* conf;
        int result;
        const char* text;
    } cases[] = {
        {"trickle=status\n", CLIENT_ERR_TRANSPORT, head},
        {"trickle=headers\n", CLIENT_ERR_TRANSPORT, head},
        {"trickle=body\n", CLIENT_ERR_RECEIVE, body},
        {"trickle=body\nendless=1\n", CLIENT_ERR_RECEIVE, body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        tsupport::BackOfficeSlow(f, std::string("match=*-r.xml\ninterval=0.2\n") + c.conf);
        setClient("<loadorderlist " + entryOf(f) + "/>");
        Str_Copy(Order_WorkState()->routeSheet, "77", 32);
        messages.clear();
        keys->key(kEnter); // the route sheet's number, confirmed
        auto trickling = [&] {
            const std::string log = tsupport::ReadFile(Kit().slowLog);
            size_t n = 0;
            for (size_t at = log.find("slow " + uri + "\n"); at != std::string::npos; at = log.find("slow " + uri + "\n", at + 1))
                n++;
            return n;
        };
        const size_t before = trickling();
        std::atomic<int> result{1};
        std::atomic<bool> done{false};
        std::thread loader([&] {
            result = Client_LoadOrderList(ui, 0);
            done = true;
        });
        // Each slowed request (the size asked first, then the file) is let run
        // past its deadline on the test's clock; the link comes up on the real one.
        // A body's deadline starts only once the client has the headers, which a
        // busy machine may take a moment over: while a body trickles, the clock
        // moves past a body's deadline (short of the headers') every 2 s.
        const bool trickledBody = strstr(c.conf, "trickle=body") != nullptr;
        size_t slowed = before;
        for (int i = 0; i < 2000 && !done; i++) {
            if (trickling() > slowed) {
                if (slowed == before) osal::SetClockMode(osal::ClockMode::Manual, OsGetTickCount());
                slowed++;
                osal::AdvanceClock(trickledBody ? timeoutMs + 1000 : 2 * timeoutMs + 1000);
                i = 0;
            } else if (trickledBody && slowed > before && i > 0 && i % 200 == 0) {
                osal::AdvanceClock(timeoutMs + 1000);
            }
            usleep(10000);
        }
        if (!done) {
            ADD_FAILURE() << "the load went on 20 s past its deadline";
            fflush(stdout);
            _exit(1);
        }
        EXPECT_GT(slowed, before) << "the slow door never had the route sheet's request";
        loader.join();
        osal::SetClockMode(osal::ClockMode::Real);
        EXPECT_EQ(c.result, result.load()) << Client_LastError();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), (Message{"ОШИБКА", c.text, 9}));
        EXPECT_EQ("", tsupport::Shell("ls -A '" + work("") + "' 2>/dev/null"));
    }
}

// A back office behind the slow door stalls the size asked for before a
// download over http (its status line trickles, one byte a second): the
// user's Cancel then ends the whole load, the route sheet's and a single
// order's alike, and the file itself is never asked for.
TEST_F(ExchangeTest, CancelDuringTheSizeRequestEndsTheLoad) {
    BoFolder direct = folder(BoScheme::Http);
    PutRouteSheet(direct);
    BoFolder f = tsupport::BackOfficeSlowDoor(Kit(), direct);
    ASSERT_NE(direct.url, f.url) << "the kit has no slow door";
    tsupport::BackOfficeSlow(f, "match=123-77-*\ninterval=1\ntrickle=status\n");
    const std::string folderUri = f.url.substr(f.url.find("/bo/"));
    struct Case {
        const char* op;
        const char* file;
    } cases[] = {{"loadorderlist", "123-77-r.xml"}, {"loadorder", "123-77-4501.xml"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        setClient(std::string("<") + c.op + " " + entryOf(f) + "/>");
        Str_Copy(Order_WorkState()->routeSheet, "77", 32);
        Str_Copy(Order_WorkState()->order, "4501", 32);
        // A single order joins the route sheet in place.
        const bool single = strcmp(c.op, "loadorder") == 0;
        const std::string registry = "<?xml version=\"1.0\"?><orderfiles/>";
        if (single) tsupport::WriteFile(work("r.xml"), registry);
        messages.clear();
        keys->key(kEnter); // the number, confirmed
        const std::string line = "slow " + folderUri + "/" + c.file + "\n";
        auto asked = [&] {
            const std::string log = tsupport::ReadFile(Kit().slowLog);
            size_t n = 0;
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
            return n;
        };
        const size_t before = asked();
        std::atomic<int> result{1};
        std::atomic<bool> done{false};
        std::thread loader([&] {
            result = single ? Client_LoadOrder(ui) : Client_LoadOrderList(ui, 0);
            done = true;
        });
        EXPECT_TRUE(tsupport::WaitUntil([&] { return asked() > before || done; }, 60000));
        if (done) {
            loader.join();
            ADD_FAILURE() << "the load ended before the size request: " << result.load() << " "
                          << (messages.empty() ? Message{} : messages.back());
            continue;
        }
        NetGuard_KeyHook(1, 27, 0); // Cancel, as the UI thread sees it
        tsupport::WaitUntil([&] { return done || asked() > before + 1; }, 60000);
        EXPECT_EQ(before + 1, asked()) << "the file was asked for after Cancel";
        // A download started after all: Cancel ends it too.
        tsupport::WaitUntil([&] {
            if (!done) NetGuard_KeyHook(1, 27, 0);
            return done.load();
        }, 120000);
        loader.join();
        EXPECT_EQ(CLIENT_ERR_ABORTED, result.load());
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), (Message{"ОШИБКА", "ОБМЕН ПРЕРВАН", 9}));
        EXPECT_EQ(single ? "r.xml\n" : "", tsupport::Shell("ls -A '" + work("") + "' 2>/dev/null"));
        if (single) {
            EXPECT_EQ(registry, tsupport::ReadFile(work("r.xml")));
        }
        tsupport::Shell("rm -f '" + work("") + "'*");
    }
}

// A registry with one control byte before 80,000 attributes, which the parser
// would read on past, comparing each attribute with all before it (minutes of
// CPU with Cancel looked at only between pieces of text): refused before it is
// parsed, with the registry's error, and nothing of it stays.
TEST_F(ExchangeTest, ARegistryWithAControlByteIsRefusedBeforeTheParse) {
    BoFolder f = folder(BoScheme::Http);
    std::string bomb = "<?xml version=\"1.0\" encoding=\"utf-8\"?><orderfiles a=1\x01" "b=2";
    for (int i = 0; i < 80000; i++) bomb += " q" + std::to_string(i) + "=\"1\"";
    tsupport::WriteFile(f.file("123-77-r.xml"), bomb + "/>");
    setClient("<loadorderlist " + entryOf(f) + "/>");
    Str_Copy(Order_WorkState()->routeSheet, "77", 32);
    messages.clear();
    keys->key(kEnter);
    EXPECT_EQ(-1, Client_LoadOrderList(ui, 0));
    EXPECT_EQ(XML_LOAD_ENCODING, Xml_LoadFailure());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (Message{"ОШИБКА", "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!\n123-77-r.xml", 9}));
    EXPECT_EQ("", tsupport::Shell("ls -A '" + work("") + "' 2>/dev/null"));
}

// ESC during the pause between looks ends the wait at the next 200 ms look.
TEST_F(ExchangeTest, EscAbortsTheWait) {
    BoFolder f = folder(BoScheme::Ftp);
    tsupport::BackOfficeAnswers(f, "mode=never\n");
    setClient("<loadorderlist " + entryOf(f) + "/>");
    char error[CLIENT_ERROR_SIZE] = "";
    ClientProto* client = Client_OpenErrBuf(nullptr, f.url.c_str(), f.login.c_str(), f.pass.c_str(),
                                            "/data/app/MAINAPP/data/", nullptr, nullptr, nullptr, 20000, error,
                                            sizeof error);
    ASSERT_NE(nullptr, client) << error;
    osal::SetClockMode(osal::ClockMode::Frozen, 1000);
    std::atomic<int> result{1};
    std::atomic<uint32_t> endedAt{0};
    char buffer[1152];
    std::thread waiter([&] {
        int r = Client_WaitAnswer(nullptr, client, "x.st3", "2025", 60000, 600000, buffer, sizeof buffer);
        endedAt = OsGetTickCount();
        result = r;
    });
    // The waiter has asked for the answer and sits in its 200 ms pause, which the
    // frozen clock holds until the test moves it.
    tsupport::WaitUntil([] { return osal::FrozenSleepers() != 0; }, 30000);
    EXPECT_EQ(1, osal::FrozenSleepers()) << "the waiter never reached its pause";
    uint32_t escAt = OsGetTickCount();
    Client_KeyHook(0x11, 27, 0);
    for (int i = 0; result == 1 && i < 100; i++) {
        osal::AdvanceClock(50);
        usleep(20000);
    }
    waiter.join();
    osal::SetClockMode(osal::ClockMode::Real); // the client's goodbye waits on the clock
    EXPECT_EQ(CLIENT_WAIT_ESCAPED, result.load());
    EXPECT_LE(endedAt - escAt, 200u);
    EXPECT_STREQ("СОЕДИНЕНИЕ ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ", Client_LastError());
    delete client;
}

// Loading an order that is registered and paid is refused before any server contact.
TEST_F(ExchangeTest, PaidOrderIsNotLoadedAgain) {
    setClient("<loadorder url=\"http://127.0.0.1:1/none\"/>");
    tsupport::WriteFile(work("r.xml"), "<?xml version=\"1.0\"?><orderfiles><file name=\"srv/123-77-4501.xml\"/></orderfiles>");
    tsupport::WriteFile(work("123-77-4501.xml"), Order("4501", "state=\"paid\""));
    Str_Copy(Order_WorkState()->routeSheet, "77", 32);
    Str_Copy(Order_WorkState()->order, "4501", 32);
    keys->key(kEnter);
    EXPECT_NE(0, Client_LoadOrder(ui));
    EXPECT_EQ(messages, (std::vector<Message>{
                            {"ОШИБКА", "ЗНД УЖЕ ОБРАБОТАН, НЕДОПУСТИМА ЕГО ПОВТОРНАЯ ЗАГРУЗКА!\nsrv/123-77-4501.xml", 9}}));
}

// Numbers that would change a file name are refused in the dialog.
TEST_F(ExchangeTest, RouteSheetNumberMustBePlain) {
    EXPECT_EQ(1, Client_IsPlainNumber("77-A_1"));
    for (const char* bad : {"", "7/7", "..", "7 7", "7\n", "a.b"}) EXPECT_EQ(0, Client_IsPlainNumber(bad)) << bad;
    Str_Copy(Order_WorkState()->routeSheet, "../7", 32);
    keys->key(kEnter);
    keys->key(kCancel);
    EXPECT_EQ(-1, Client_AskRouteSheet(ui));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ("ВНИМАНИЕ", messages[0].title);
}

// The entry of an operation by link and part number.
TEST_F(ExchangeTest, EntryChoice) {
    setClient("<loadorderlist url=\"gprs\" type=\"GPRS\"/><loadorderlist url=\"any\"/>"
              "<checkaccess url=\"named\" name=\"Office,Home\"/>"
              "<loadgoodlist url=\"q92\" pos_pn=\"q92\"/><loadgoodlist url=\"other\"/>");
    struct Case {
        uint16_t type;
        const char* name;
        const char* pn;
        const char* op;
        const char* url; // null: none applies
    } cases[] = {
        {CONN_WIFI, "Office", "", "loadorderlist", "any"},
        {CONN_GPRS, "Office", "", "loadorderlist", "gprs"},
        {CONN_WIFI, "Home", "", "checkaccess", "named"},
        {CONN_WIFI, "Hom", "", "checkaccess", nullptr},
        {CONN_NONE, "", "", "checkaccess", nullptr},
        {CONN_WIFI, "Office", "Q92-01A", "loadgoodlist", "q92"},
        {CONN_WIFI, "Office", "S300", "loadgoodlist", "other"},
        {CONN_WIFI, "Office", "", "loadgoodlist", "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.name + " " + c.pn);
        Conn_Current()->type = c.type;
        Str_Copy(Conn_Current()->name, c.name, sizeof Conn_Current()->name);
        OsRegSetValue("ro.fac.pn", c.pn);
        const char* url = "untouched";
        mxml_node_t* e = Client_FindOperation(c.op, &url, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (c.url) {
            ASSERT_NE(nullptr, e);
            EXPECT_STREQ(c.url, url);
        } else {
            EXPECT_EQ(nullptr, e);
            EXPECT_STREQ("untouched", url);
            EXPECT_EQ(std::string("В ФАЙЛЕ НАСТРОЕК НЕ НАЙДЕНО ОПИСАНИЕ ДЛЯ ОПЕРАЦИИ '") + c.op + "' В РАЗДЕЛЕ 'client'",
                      Client_LastError());
        }
    }
    EXPECT_EQ(1, Client_HasOperation("checkaccess"));
    EXPECT_EQ(0, Client_HasOperation("uploadqmlog"));
}
