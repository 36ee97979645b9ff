// Every crash point of the money roads, not chosen ones. Each road (a cash, card
// or QR sale; a full or partial return by each; cash in and out; the Z report;
// the route-sheet load) runs once on the shipped program with the counter of
// crashpoints_preload.c in it, which lists the road's durable steps: every file
// created, written, synced, renamed or removed under the terminal root, every
// controller command, every request to the bank application or a peer. Then it
// runs again, the program and what it started killed right after step k, for
// each k, and is started again. At that start the same things must hold each
// time:
//   journal  the controller's journal holds each document once and none open;
//   money    every card or QR charge and refund has its document or its reversal;
//   records  the order files and the registry agree with the journal;
//   paper    a registered receipt is on paper whole, once more at most, and no
//            other page but the bank's slips (a Z report or cash document: once,
//            once more at most; nothing for one the controller did not make);
//   settled  the recovery records are settled, none dropped without a message
//            (left or dropped only when the start-up asked the operator something:
//            the kit sees that a screen asked, not what it said).
// A broken one fails with the road, the step, what the step was and what broke.
//
// Which points run: CRASHPOINTS (in the environment) is "all", "count" (the
// counting run alone), a list of step numbers ("3,7,12"), or unset: the counting
// run and a sample of three points spread over the road, the run that the suite
// keeps. scripts/crashpoints runs them all. CRASHPOINT_SHARD="i/m" takes the points
// k with k % m == i (the script's parallel runs); CRASHPOINT_REPORT names a file
// that gets one line per point (road, step, what, verdict); CRASHPOINT_STOP set
// stops a road at its first broken point; CRASHPOINT_KEEP set keeps every point's
// root, not only the failed ones'.
#include "recovery_fixture.h"
#include "rest_peer.h"
#include "shipped_back_office.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace recovery;

enum class Pay { Cash = '1', Card = '2', Qr = '3' };

enum class Kind {
    Sale,          // a free cheque of one water paid
    Return,        // the paid cheque returned whole
    PartialReturn, // the paid cheque returned through ЧАСТИЧНЫЙ ВОЗВРАТ
    CashIn,        // ВНЕСЕНИЕ 500.00
    CashOut,       // ВЫПЛАТА 500.00
    ZReport,       // the shift closed
    RouteSheet,    // route sheet 101 loaded from the back office
};

struct Road {
    const char* name;
    Kind kind;
    Pay pay;
    const char* tag; // capitals of its own: the root's name (a failed point's root stays)
};

std::ostream& operator<<(std::ostream& o, const Road& r) { return o << r.name; }

const Road kRoads[] = {
    {"QrSale", Kind::Sale, Pay::Qr, "CPQS"},
    {"CashSale", Kind::Sale, Pay::Cash, "CPCS"},
    {"CardSale", Kind::Sale, Pay::Card, "CPKS"},
    {"CashReturn", Kind::Return, Pay::Cash, "CPCR"},
    {"CardReturn", Kind::Return, Pay::Card, "CPKR"},
    {"QrReturn", Kind::Return, Pay::Qr, "CPQR"},
    {"CashPartialReturn", Kind::PartialReturn, Pay::Cash, "CPCP"},
    {"CardPartialReturn", Kind::PartialReturn, Pay::Card, "CPKP"},
    {"QrPartialReturn", Kind::PartialReturn, Pay::Qr, "CPQP"},
    {"CashIn", Kind::CashIn, Pay::Cash, "CPCI"},
    {"CashOut", Kind::CashOut, Pay::Cash, "CPCO"},
    {"ZReport", Kind::ZReport, Pay::Cash, "CPZR"},
    {"RouteSheet", Kind::RouteSheet, Pay::Cash, "CPRS"},
};

// One step as the counter logged it.
struct StepLine {
    unsigned long n = 0;
    std::string kind, what;
};

std::string Describe(const StepLine& s) { return s.kind + " " + s.what; }

// The counter's log: the steps, whether it ended the program, and the notes on
// which application a spawn ran.
struct CountLog {
    std::vector<StepLine> steps;
    bool killed = false;
    std::map<std::string, std::string> runs; // "pid N" -> program
};

CountLog ReadCountLog(const std::string& path) {
    CountLog log;
    std::istringstream in(Slurp(path));
    for (std::string line; std::getline(in, line);) {
        if (line == "killed") {
            log.killed = true;
            continue;
        }
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
        if (f.size() == 2 && f[0] == "#") {
            // "#<TAB>pid N runs PATH"
            size_t at = f[1].find(" runs ");
            if (at != std::string::npos) log.runs[f[1].substr(0, at)] = f[1].substr(at + 6);
            continue;
        }
        if (f.size() < 3) continue;
        StepLine s;
        s.n = strtoul(f[0].c_str(), nullptr, 10);
        s.kind = f[1];
        s.what = f[2];
        log.steps.push_back(s);
    }
    // A spawn names the application it ran.
    for (StepLine& s : log.steps) {
        if (s.kind != "spawn" && s.kind != "ended") continue;
        std::string pid = s.what.substr(0, s.what.find(' ', 4));
        auto it = log.runs.find(pid);
        if (it != log.runs.end()) s.what += " (" + it->second.substr(it->second.rfind('/') + 1) + ")";
    }
    return log;
}

// The QR service of the sample settings, played by the REST peer with the
// acquiring service's rules; one per program.
tsupport::RestPeer& QrService() {
    static tsupport::RestPeer peer;
    return peer;
}

class CrashPoints : public ::testing::TestWithParam<Road>, protected Terminal {
protected:
    void TearDown() override { Down(false, 0); }

    // The terminal and its peers stopped; its root kept (renamed after the point)
    // when the point failed, removed when it passed.
    void Down(bool keep, unsigned long k) {
        if (kit) {
            if (keep && kit->AppRunning()) kit->Capture(kit->Root() + ".last.png");
            kit->Stop();
            const std::string root = kit->Root();
            if (keep) {
                const std::string to = root + ".k" + std::to_string(k);
                tsupport::Shell("rm -rf '" + to + "'; mv '" + root + "' '" + to + "'; for f in '" + root +
                                "'.*; do case \"$f\" in *.k[0-9]*) ;; *) mv \"$f\" \"" + to + "${f#" + root + "}\";; esac; done");
            } else {
                tsupport::Shell("rm -rf '" + root + "'; for f in '" + root + "'.*; do case \"$f\" in *.k[0-9]*) ;; *) rm -rf \"$f\";; esac; done");
            }
        }
        kit.reset();
        fiscalLog.clear();
        if (qrStarted) QrService().Stop(), qrStarted = false;
        if (office) {
            const std::string dir = office->dir;
            office.reset();
            tsupport::Shell("rm -rf '" + dir + "'");
        }
        mark = Mark();
    }

    const Road& R() const { return GetParam(); }
    std::string ArmPath() const { return kit->Root() + ".crashpoints.arm"; }
    std::string LogPath() const { return kit->Root() + ".crashpoints.log"; }
    void Arm(unsigned long k) {
        unlink(LogPath().c_str());
        std::ofstream(ArmPath()) << k << "\n";
    }
    void Disarm() { unlink(ArmPath().c_str()); }
    bool Alive() { return kit->AppRunning(); }

    // ---- the terminal and the road up to where it is armed

    void Up(const std::string& tag, unsigned long k) {
        if (R().pay == Pay::Qr) {
            tsupport::RestPeer::Options o;
            o.plugin = AppKit::SourcePath("tests/app_payments/tinkoff_service.py");
            ASSERT_TRUE(QrService().Start(o));
            qrStarted = true;
        }
        if (R().kind == Kind::RouteSheet) {
            office = std::make_unique<shipped::BackOffice>();
            ASSERT_TRUE(office->Start(AppKit::BuildPath("app_kit/" + tag + ".bo." + std::to_string(getpid()) + "." +
                                                        std::to_string(k))));
        }
        StartTerminal(tag.c_str(), [&](std::string& settings) {
            auto port = [&](const std::string& from, const std::string& to) {
                size_t at = settings.find("127.0.0.1:" + from);
                ASSERT_NE(std::string::npos, at) << from;
                settings.replace(at, 10 + from.size(), "127.0.0.1:" + to);
            };
            if (R().pay == Pay::Qr) {
                std::string url = QrService().Url("");
                std::string p = url.substr(url.rfind(':') + 1);
                port("18443", p.substr(0, p.find('/')));
                ASSERT_TRUE(QrService().TrustIn(kit->Root()));
            }
            if (office) {
                for (size_t at; (at = settings.find("127.0.0.1:18480")) != std::string::npos;)
                    settings.replace(at, 15, "127.0.0.1:" + office->httpPort);
                for (size_t at; (at = settings.find("port=\"18480\"")) != std::string::npos;)
                    settings.replace(at, 12, "port=\"" + office->httpPort + "\"");
            }
            // The counter rides in every start of the program; it counts only
            // while armed.
            std::string preload = CRASHPOINTS_PRELOAD;
            kit->SetAppEnvironment({"LD_PRELOAD=" + preload, "CRASHPOINT_ARM=" + ArmPath(),
                                    "CRASHPOINT_LOG=" + LogPath()});
        });
        if (::testing::Test::HasFatalFailure()) return;
        // The bank answers a lookup of a request it never saw as a bank does.
        std::filesystem::create_directories(kit->Host("/.host/sber"));
        std::ofstream(kit->Host("/.host/sber/lookup")) << "1\n";
        if (office) {
            std::string serial;
            ASSERT_TRUE(office->Seed(*kit, &serial));
        }
    }

    // The shift opened by entering the sale mode and leaving it.
    void OpenShift() {
        ASSERT_NO_FATAL_FAILURE(OpenEntry('2'));
        ASSERT_TRUE(kit->WaitFor([&] { return kit->EmulatorValue("shift_open") == "1"; }, 90000, "the shift open"))
            << kit->LastError();
        ASSERT_NO_FATAL_FAILURE(Press(kCancel));
        ASSERT_NO_FATAL_FAILURE(Press(kCancel));
    }

    // ПРОДАЖА, a new cheque of one water, its menu up.
    void NewCheque() {
        ASSERT_NO_FATAL_FAILURE(OpenEntry('2'));
        ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // a new cheque: the catalogue
        ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // НАПИТКИ
        ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // Вода 0,5 л
        ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // ДОБАВИТЬ: the cheque's menu
    }

    // Everything before the armed part of the road.
    void Before() {
        switch (R().kind) {
        case Kind::Sale: ASSERT_NO_FATAL_FAILURE(NewCheque()); break;
        case Kind::Return:
        case Kind::PartialReturn:
            ASSERT_NO_FATAL_FAILURE(NewCheque());
            ASSERT_TRUE(Sell()) << "the sale before the return";
            break;
        case Kind::CashIn:
        case Kind::CashOut:
            ASSERT_NO_FATAL_FAILURE(OpenShift());
            ASSERT_EQ("OK", kit->Emulator().Control("set cash 100000").substr(0, 2));
            ASSERT_NO_FATAL_FAILURE(OpenEntry('4'));       // СМЕНА
            ASSERT_NO_FATAL_FAILURE(Press(DigitKey('2'))); // КАССА
            ASSERT_NO_FATAL_FAILURE(Press(R().kind == Kind::CashOut ? DigitKey('2') : kEnter));
            ASSERT_TRUE(kit->Digits("50000")) << kit->LastError();
            ASSERT_NO_FATAL_FAILURE(Typed());
            break;
        case Kind::ZReport:
            ASSERT_NO_FATAL_FAILURE(OpenShift());
            ASSERT_NO_FATAL_FAILURE(OpenEntry('4')); // СМЕНА
            break;
        case Kind::RouteSheet:
            ASSERT_NO_FATAL_FAILURE(OpenEntry('3'));       // ОБМЕН
            ASSERT_NO_FATAL_FAILURE(Press(DigitKey('1'))); // ЗАГРУЗКА МЛ: the sheet's number
            ASSERT_TRUE(kit->Digits("101")) << kit->LastError();
            ASSERT_NO_FATAL_FAILURE(Typed());
            break;
        }
    }

    // ---- the armed part: it stops early, without a failure, once the program is gone

    // A key taken by a screen that asks, and the screen after it; false when the
    // program is gone (or, with a failure, when the key was never taken).
    bool Go(int key, int readyMs = 400) {
        if (!Alive()) return false;
        const std::string before = kit->Screen();
        tsupport::KeyCheck check;
        check.readyMs = std::max(300, readyMs);
        check.may = [&] { return Alive(); };
        if (!kit->PressTaken(key, check)) {
            if (Alive()) ADD_FAILURE() << kit->LastError();
            return false;
        }
        kit->Settle(before, 500, 10000);
        return Alive();
    }
    // Waits for cond; false when the program is gone first (or, with a failure,
    // when it never holds).
    bool Until(const std::function<bool()>& cond, int timeoutMs, const char* what) {
        bool ok = kit->WaitFor([&] { return cond() || !Alive(); }, timeoutMs, what);
        if (!Alive()) return false;
        if (!ok || !cond()) ADD_FAILURE() << kit->LastError();
        return ok && cond();
    }
    // OK to whatever the program asks until done; false when it is gone first.
    // The road ends where done holds: what the program does after it (a report
    // package read from the controller, an upload) is not counted.
    // No key goes to the QR code's dialog (up while the provider's pending file
    // is there): it takes Enter for the payment made.
    bool Answer(const std::function<bool()>& done, const char* what) {
        const std::string qrShown = kit->DataDir() + "/tinkoffqr_order_id";
        bool ok = AnswerUntil([&] { return done() || !Alive(); }, 240000, nullptr, [&] { return !Exists(qrShown); });
        if (!Alive()) return false;
        if (!ok || !done()) {
            ADD_FAILURE() << what << " never came";
            return false;
        }
        Disarm();
        Idle(2000, 10000);
        return true;
    }

    bool SaleDone() {
        return Attr(OrderFile(), "order", "state") == "paid" && !Exists(Flag()) &&
               !Exists(Orders() + "/tmp.cheque");
    }
    // From the cheque's menu: ОПЛАТА, the contacts, the payment kind, its sum, and
    // the program's questions until the order is paid.
    bool Sell() {
        if (!Go(kEnter)) return false; // ОПЛАТА: the buyer's contacts
        size_t from = WireSize();
        if (!Go(kEnter)) return false; // ДАЛЕЕ: the receipt is opened
        if (!Until([&] { return Answered(0x12, from); }, 90000, "the receipt's total")) return false;
        kit->Settle("", 800, 30000);
        if (!Go(DigitKey((char)R().pay), 800)) return false; // the payment kind: its sum
        return Answer([&] { return SaleDone(); }, "the paid sale");
    }

    bool Drive() {
        switch (R().kind) {
        case Kind::Sale: return Sell();
        case Kind::Return:
        case Kind::PartialReturn: {
            // The paid cheque in the list: its menu (ПРОСМОТР ЧЕКА, ПРОСМОТР ОРИГ.,
            // ВОЗВРАТ, ЧАСТИЧНЫЙ ВОЗВРАТ).
            if (!Go(kEnter, 800)) return false;
            const size_t receipts = ReceiptsInJournal().size();
            auto done = [&] {
                return ReceiptsInJournal().size() > receipts && !Exists(Flag()) && !Exists(Orders() + "/tmp.cheque") &&
                       Attr(OrderFile(), "order", "state") != "paid";
            };
            if (R().kind == Kind::Return) {
                if (!Go(DigitKey('3'), 800)) return false; // ВОЗВРАТ: confirmed by the answers
                return Answer(done, "the return");
            }
            if (!Go(DigitKey('4'), 800)) return false; // ЧАСТИЧНЫЙ ВОЗВРАТ: the goods
            if (!Go(kHome)) return false;               // the water's dialog
            for (int key : {kUp, kUp, kDown})           // ВЕРНУТЬ ПОЛНОСТЬЮ
                if (!kit->Key(key)) return Alive() ? (ADD_FAILURE() << kit->LastError(), false) : false;
            if (!Go(kEnter)) return false; // picked
            if (!Go(kEnter)) return false; // the goods chosen
            return Answer(done, "the partial return");
        }
        case Kind::CashIn:
        case Kind::CashOut: {
            const long long after = Drawer() + (R().kind == Kind::CashIn ? 50000 : -50000);
            if (!kit->Key(kEnter)) return Alive() ? (ADD_FAILURE() << kit->LastError(), false) : false;
            return Answer([&] { return Drawer() == after && !Exists(kit->DataDir() + "/tmp.cashbox"); },
                          "the cash document");
        }
        case Kind::ZReport: {
            const size_t docs = kit->Journal().size();
            if (!Go(DigitKey('3'), 0)) return false; // Z-ОТЧЕТ
            return Answer(
                [&] {
                    return kit->Journal().size() > docs && !Exists(Orders() + "/tmp.close") &&
                           Attr(Slurp(Orders() + "/r.xml"), "orderfiles", "state") == "close";
                },
                "the Z report");
        }
        case Kind::RouteSheet: {
            if (!kit->Key(kEnter)) return Alive() ? (ADD_FAILURE() << kit->LastError(), false) : false;
            return Answer([&] { return SheetLoaded(); }, "the route sheet");
        }
        }
        return false;
    }

    // The route sheet loaded: three orders in the registry and their files.
    bool SheetLoaded() {
        const std::string registry = Slurp(Orders() + "/r.xml");
        int n = 0;
        for (size_t at = registry.find("name=\""); at != std::string::npos; at = registry.find("name=\"", at + 1)) n++;
        return n >= 3 && OrderFiles(".xml").size() >= 4;
    }

    // ---- what the next start must find

    long long Drawer() {
        std::string v = kit->EmulatorValue("cash");
        return v.empty() ? -1 : std::stoll(v);
    }
    std::string Flag() { return kit->Host("/data/tmp/flag_fiscal"); }

    // The state when the road was armed, to compare the end with.
    struct Mark {
        size_t journal = 0, wire = 0, bankLines = 0;
        int pages = 0;
        long long drawer = 0;
        std::set<std::string> qrPayments; // ids that existed
        std::set<std::string> orderFiles;
    };
    Mark mark;

    std::vector<std::string> BankCalls() {
        std::vector<std::string> out;
        std::istringstream in(Slurp(kit->Host("/.host/sber/calls")));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The QR service's payments: id -> last status.
    std::map<std::string, std::string> QrPayments() {
        std::map<std::string, std::string> out;
        if (!qrStarted) return out;
        std::istringstream in(Slurp(QrService().Dir() + "/payments"));
        for (std::string id, amount, status; in >> id >> amount >> status;) out[id] = status;
        return out;
    }

    void TakeMark() {
        mark.journal = kit->Journal().size();
        mark.wire = WireSize();
        mark.pages = kit->Pages();
        mark.bankLines = BankCalls().size();
        mark.drawer = Drawer();
        for (auto& p : QrPayments()) mark.qrPayments.insert(p.first);
        for (auto& n : OrderFiles(".xml")) mark.orderFiles.insert(n);
    }

    // The program started again after the road (killed or not), its start-up's
    // questions answered; how many it asked.
    int StartAgain(bool* ok) {
        kit->KillApp();
        size_t log = kit->LogSize();
        *ok = kit->StartApp();
        if (!*ok) return 0;
        int answered = 0;
        *ok = AnswerUntil([&] { return AtMainMenu(log); }, 240000, &answered, [&] { return AtStartUp(log); }) && Idle();
        return answered;
    }

    // Everything that must hold at the next start; one text per broken invariant.
    std::vector<std::string> Check(int startAnswers, size_t fiscalLogFrom) {
        std::vector<std::string> broken;
        auto fail = [&](const std::string& invariant, const std::string& what) {
            broken.push_back(invariant + ": " + what);
        };
        const std::vector<tsupport::EmuDocument> journal = kit->Journal();
        for (size_t i = 0; i < journal.size(); i++)
            if (journal[i].number != i + 1) {
                fail("journal", "documents out of sequence at " + std::to_string(i + 1));
                break;
            }
        if (kit->EmulatorValue("doc_open") != "0") fail("journal", "a document left open in the controller");
        std::vector<tsupport::EmuDocument> sales, returns, closes, all;
        for (size_t i = mark.journal; i < journal.size(); i++) {
            const tsupport::EmuDocument& d = journal[i];
            all.push_back(d);
            if (d.type == 3 && d.op == 1) sales.push_back(d);
            else if (d.type == 3 && d.op == 2) returns.push_back(d);
            else if (d.type == 5) closes.push_back(d);
            else fail("journal", "an unexpected document " + std::to_string(d.number) + " of kind " +
                                     std::to_string(d.type));
        }
        const bool saleRoad = R().kind == Kind::Sale;
        const bool returnRoad = R().kind == Kind::Return || R().kind == Kind::PartialReturn;
        if (sales.size() > (saleRoad ? 1u : 0u))
            fail("journal", std::to_string(sales.size()) + " sale receipts made on the road");
        if (returns.size() > (returnRoad ? 1u : 0u))
            fail("journal", std::to_string(returns.size()) + " return receipts made on the road");
        if (closes.size() > (R().kind == Kind::ZReport ? 1u : 0u))
            fail("journal", std::to_string(closes.size()) + " shift closes made on the road");

        // The money of the card and the QR service against the receipts.
        if (R().pay == Pay::Card) {
            // The bank's operations since the road began: 1 a charge, 3 a refund,
            // 8 the last one reversed.
            std::vector<std::string> ops;
            std::vector<std::string> calls = BankCalls();
            for (size_t i = mark.bankLines; i < calls.size(); i++) {
                std::string op = calls[i].substr(0, calls[i].find('\t'));
                if (op == "1" || op == "3") ops.push_back(op);
                else if (op == "8") {
                    if (ops.empty()) fail("money", "a reversal with nothing to reverse");
                    else ops.pop_back();
                }
            }
            const long charges = std::count(ops.begin(), ops.end(), "1");
            const long refunds = std::count(ops.begin(), ops.end(), "3");
            if (charges != (long)sales.size())
                fail("money", std::to_string(charges) + " card charges standing, " + std::to_string(sales.size()) +
                                  " sale receipts");
            if (refunds != (long)returns.size())
                fail("money", std::to_string(refunds) + " card refunds standing, " +
                                  std::to_string(returns.size()) + " return receipts");
        }
        if (R().pay == Pay::Qr) {
            long charges = 0, refunds = 0;
            for (auto& p : QrPayments()) {
                const bool isNew = !mark.qrPayments.count(p.first);
                if (isNew && p.second == "CONFIRMED") charges++;
                if (!isNew && p.second == "REFUNDED") refunds++;
            }
            std::string ledger = Slurp(QrService().Dir() + "/payments");
            std::replace(ledger.begin(), ledger.end(), '\n', ';');
            ledger += " requests:";
            for (const tsupport::RestRequest& r : QrService().Requests()) ledger += " " + r.path;
            if (charges != (long)sales.size())
                fail("money", std::to_string(charges) + " QR payments confirmed and standing, " +
                                  std::to_string(sales.size()) + " sale receipts (the service's payments: " + ledger +
                                  ")");
            // An online refund is not reversed: one made without its return document is
            // kept on record (<order>.refund) and told to the operator at every start
            // until a return registers it, which then refunds nothing again.
            const bool refundKept = refunds == (long)returns.size() + 1 && !OrderFiles(".refund").empty() &&
                                    startAnswers > 0;
            if (returnRoad && refunds != (long)returns.size() && !refundKept)
                fail("money", std::to_string(refunds) + " QR payments refunded, " + std::to_string(returns.size()) +
                                  " return receipts" +
                                  (OrderFiles(".refund").empty() ? ", no refund kept on record" : ""));
        }
        if (R().kind == Kind::CashIn || R().kind == Kind::CashOut) {
            const long long moved = Drawer() - mark.drawer;
            if (moved != 0 && moved != (R().kind == Kind::CashIn ? 50000 : -50000))
                fail("money", "the drawer moved by " + std::to_string(moved));
        }

        // The order files and the registry against the journal.
        const std::string registry = Slurp(Orders() + "/r.xml");
        std::set<std::string> listed;
        std::regex entry("<(?:user)?file\\b[^>]*\\sname=\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(registry.begin(), registry.end(), entry); it != std::sregex_iterator();
             ++it) {
            listed.insert((*it)[1].str());
            if (!Exists(Orders() + "/" + (*it)[1].str())) fail("records", "registry entry without its file: " + (*it)[1].str());
        }
        std::map<unsigned, std::pair<std::string, std::string>> cheques; // fd -> file, type
        std::regex cheque("<cheque\\b[^>]*>");
        for (const std::string& n : OrderFiles(".xml")) {
            if (n == "r.xml") continue;
            const std::string text = Slurp(Orders() + "/" + n);
            if (!listed.count(n) && R().kind != Kind::RouteSheet) {
                // A free cheque's file the registry does not list is lost to the lists.
                if (!mark.orderFiles.count(n) || text.find(" fd=\"") != std::string::npos)
                    fail("records", n + " is not in the registry");
            }
            for (auto it = std::sregex_iterator(text.begin(), text.end(), cheque); it != std::sregex_iterator(); ++it) {
                const std::string c = (*it).str();
                const std::string fd = Attr(c, "cheque", "fd");
                if (fd.empty()) continue;
                const unsigned number = (unsigned)strtoul(fd.c_str(), nullptr, 10);
                cheques[number] = {n, Attr(c, "cheque", "type")};
                const tsupport::EmuDocument* d = nullptr;
                for (const auto& j : journal)
                    if (j.number == number) d = &j;
                if (!d) fail("records", n + " holds document " + fd + ", which the controller does not");
                else if (std::to_string(d->fp) != Attr(c, "cheque", "fp"))
                    fail("records", n + " holds document " + fd + " with another fiscal sign");
            }
        }
        for (const auto& d : sales) {
            auto it = cheques.find(d.number);
            if (it == cheques.end()) fail("records", "sale receipt " + std::to_string(d.number) + " in no order file");
            else if (Attr(Slurp(Orders() + "/" + it->second.first), "order", "state") != "paid")
                fail("records", "the order of sale receipt " + std::to_string(d.number) + " is not paid");
        }
        for (const auto& d : returns) {
            auto it = cheques.find(d.number);
            if (it == cheques.end()) fail("records", "return receipt " + std::to_string(d.number) + " in no order file");
            else if (it->second.second != "reverse")
                fail("records", "return receipt " + std::to_string(d.number) + " recorded as " + it->second.second);
            else if (Attr(Slurp(Orders() + "/" + it->second.first), "order", "state") == "paid")
                fail("records", "the order of return receipt " + std::to_string(d.number) + " is still paid");
        }
        if (returnRoad && returns.empty() && Attr(OrderFile(), "order", "state") != "paid")
            fail("records", "no return registered and the order is " + Attr(OrderFile(), "order", "state"));
        if (saleRoad && sales.empty() && Attr(OrderFile(), "order", "state") == "paid")
            fail("records", "no sale registered and the order is paid");
        if (R().kind == Kind::ZReport) {
            const std::string state = Attr(registry, "orderfiles", "state");
            if (!closes.empty()) {
                if (state != "close" || Attr(registry, "orderfiles", "fd") != std::to_string(closes[0].number) ||
                    Attr(registry, "orderfiles", "fp") != std::to_string(closes[0].fp))
                    fail("records", "the shift is closed and the registry says state=\"" + state + "\" fd=\"" +
                                        Attr(registry, "orderfiles", "fd") + "\"");
            } else if (state == "close") {
                fail("records", "the registry closed for a shift the controller holds open");
            }
        }

        // Paper: a registered receipt whole (its QR code with the controller's
        // numbers), once and once more at most; nothing for one not registered.
        std::vector<tsupport::EmuDocument> made = sales;
        made.insert(made.end(), returns.begin(), returns.end());
        const int pages = kit->Pages();
        // The bank's slips: a page of its own and the receipt header after it, for
        // each run of an operation that prints.
        int slipPages = 0;
        {
            std::vector<std::string> calls = BankCalls();
            for (size_t i = mark.bankLines; i < calls.size(); i++) {
                const std::string op = calls[i].substr(0, calls[i].find('\t'));
                for (const char* printing : {"1", "3", "8", "7", "9", "11", "12", "52"})
                    if (op == printing) slipPages += 2;
            }
            if (slipLeft) slipPages += 2;
        }
        std::map<unsigned, int> onPaper;
        int loose = 0; // pages with no receipt's QR code
        for (int p = mark.pages + 1; p <= pages; p++) {
            const std::string qr = PageQr(p);
            if (qr.empty()) {
                loose++;
                continue;
            }
            bool known = false;
            for (const auto& d : made)
                if (QrOf(qr, d)) onPaper[d.number]++, known = true;
            if (!known) fail("paper", "page " + std::to_string(p) + " has a QR code of no document made: " + qr);
        }
        for (const auto& d : made) {
            const int n = onPaper[d.number];
            if (n < 1) fail("paper", "receipt " + std::to_string(d.number) + " never on paper whole");
            if (n > 2) fail("paper", "receipt " + std::to_string(d.number) + " on paper " + std::to_string(n) + " times");
        }
        if (saleRoad || returnRoad) {
            if (loose > slipPages)
                fail("paper", std::to_string(loose) + " pages printed that are no whole receipt (" +
                                  std::to_string(slipPages) + " of the bank's slips)");
        }
        if (R().kind == Kind::ZReport) {
            const int report = pages - mark.pages - slipPages;
            if (!closes.empty() && report < 1) fail("paper", "the Z report never printed");
            if (!closes.empty() && report > 2) fail("paper", std::to_string(report) + " pages for one Z report");
            if (closes.empty() && report > 0) fail("paper", std::to_string(report) + " pages for a Z report the controller did not make");
        }
        if (R().kind == Kind::CashIn || R().kind == Kind::CashOut) {
            int slips = 0;
            for (const std::string& s : kit->PrintStreams(mark.wire))
                if (s.find(u8"СУММА =500.00") != std::string::npos) slips++;
            const bool moved = Drawer() != mark.drawer;
            if (moved && slips < 1) fail("paper", "the cash document never printed");
            if (slips > 2) fail("paper", "the cash document printed " + std::to_string(slips) + " times");
            if (!moved && slips) fail("paper", "a cash document printed that the controller did not make");
        }

        // The recovery records settled, and none dropped without a word.
        for (const std::string& f : {Orders() + "/tmp.cheque", Orders() + "/tmp.close", kit->DataDir() + "/tmp.cashbox",
                                     Flag()})
            if (Exists(f) && !startAnswers) fail("settled", f.substr(kit->Root().size()) + " left after the start");
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(kit->DataDir(), ec)) {
            const std::string n = e.path().filename().string();
            if (n.size() > 9 && n.compare(n.size() - 9, 9, "_order_id") == 0 && !startAnswers)
                fail("settled", "the pending QR payment " + n + " left after the start");
        }
        for (const std::string& n : OrderFiles(".tmp"))
            if (!startAnswers) fail("settled", "orders/" + n + " left after the start");
        const std::string fiscal = FiscalLog();
        const std::string since = fiscal.size() > fiscalLogFrom ? fiscal.substr(fiscalLogFrom) : fiscal;
        for (size_t at = since.find("dropped"); at != std::string::npos; at = since.find("dropped", at + 1)) {
            size_t b = since.rfind('\n', at);
            size_t e = since.find('\n', at);
            const std::string line = since.substr(b == std::string::npos ? 0 : b + 1,
                                                  (e == std::string::npos ? since.size() : e) - (b == std::string::npos ? 0 : b + 1));
            if (!startAnswers) fail("settled", "a record dropped without a message: " + line);
        }
        return broken;
    }

    // ---- one run of the road

    struct Outcome {
        bool killed = false;
        CountLog log;
        std::vector<std::string> broken;
        int answers = 0;
    };

    // The road on a fresh terminal, armed to end at step k (0: never), then the
    // next start and its checks.
    Outcome Run(unsigned long k) {
        Outcome out;
        Up(R().tag, k);
        if (::testing::Test::HasFatalFailure()) return out;
        Before();
        if (::testing::Test::HasFatalFailure()) return out;
        if (!Idle()) ADD_FAILURE() << "not at rest before the road: " << kit->LastError();
        TakeMark();
        Arm(k);
        const bool finished = Drive();
        // The counter ends the program right after its step; give it the moment.
        if (!finished && k) kit->WaitFor([&] { return !Alive(); }, 5000, "the program ended");
        Disarm();
        out.log = ReadCountLog(LogPath());
        out.killed = out.log.killed;
        if (!finished && !out.killed) {
            ADD_FAILURE() << R().name << ": the road did not finish and the program was not ended at a step";
            return out;
        }
        const size_t fiscalFrom = FiscalLog().size();
        // A slip kept after a card payment in full is printed again at the start
        // (it asks whether to).
        slipLeft = Exists(kit->Host("/data/tmp/check.bmp"));
        bool started = false;
        out.answers = StartAgain(&started);
        if (!started) {
            out.broken.push_back("start: the program never came back to its main menu");
            return out;
        }
        out.broken = Check(out.answers, fiscalFrom);
        return out;
    }

    // Step k's text in a run's log.
    static std::string StepText(const CountLog& log, unsigned long k) {
        for (const StepLine& s : log.steps)
            if (s.n == k) return Describe(s);
        return "(not reached)";
    }

    void Report(unsigned long k, const std::string& what, const std::string& verdict) {
        const char* file = getenv("CRASHPOINT_REPORT");
        if (!file) return;
        std::ofstream(file, std::ios::app) << R().name << "\t" << k << "\t" << what << "\t" << verdict << "\n";
    }

    std::unique_ptr<shipped::BackOffice> office;
    bool qrStarted = false;
    bool slipLeft = false;
};

// The points to kill at, of a road of n steps.
std::vector<unsigned long> Points(unsigned long n) {
    const char* env = getenv("CRASHPOINTS");
    std::vector<unsigned long> out;
    std::string spec = env ? env : "sample";
    if (spec == "count") return out;
    if (spec == "all") {
        for (unsigned long k = 1; k <= n; k++) out.push_back(k);
        return out;
    }
    if (spec == "sample") {
        // Three spread over the road: a third in, two thirds in, the last.
        for (unsigned long k : {std::max(1ul, n / 3), std::max(1ul, 2 * n / 3), n})
            if (k && (out.empty() || out.back() != k)) out.push_back(k);
        return out;
    }
    std::stringstream ss(spec);
    for (std::string x; std::getline(ss, x, ',');)
        if (!x.empty()) out.push_back(strtoul(x.c_str(), nullptr, 10));
    return out;
}

// CRASHPOINT_SHARD="i/m": this process takes the points k with k % m == i.
std::vector<unsigned long> Shard(std::vector<unsigned long> points) {
    const char* env = getenv("CRASHPOINT_SHARD");
    unsigned long i = 0, m = 0;
    if (!env || sscanf(env, "%lu/%lu", &i, &m) != 2 || m == 0) return points;
    std::vector<unsigned long> out;
    for (unsigned long k : points)
        if (k % m == i) out.push_back(k);
    return out;
}

int Failures() {
    const ::testing::TestResult* r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); i++) n += r->GetTestPartResult(i).failed();
    return n;
}

TEST_P(CrashPoints, EveryStepKilledAndStartedAgain) {
    // The counting run: the road whole, then the next start, checked as well.
    Outcome count = Run(0);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const unsigned long n = count.log.steps.size();
    std::ostringstream steps;
    for (const StepLine& s : count.log.steps) steps << "  " << s.n << " " << Describe(s) << "\n";
    std::cout << R().name << ": " << n << " durable steps\n" << steps.str();
    ASSERT_GT(n, 0u) << "no step counted: is the counter in the program?";
    for (const std::string& b : count.broken)
        ADD_FAILURE() << R().name << ", not killed: " << b;
    Report(0, "not killed", count.broken.empty() ? "ok" : count.broken[0]);
    Down(::testing::Test::HasFailure(), 0);

    for (unsigned long k : Shard(Points(n))) {
        SCOPED_TRACE(std::string(R().name) + " killed after step " + std::to_string(k));
        const int failuresBefore = Failures();
        Outcome o = Run(k);
        const std::string what = StepText(o.log, k);
        const std::string planned = k <= n ? Describe(count.log.steps[k - 1]) : "(beyond the counted road)";
        if (!o.killed) {
            std::cout << R().name << " step " << k << ": not reached (the counted run's: " << planned << ")\n";
            Report(k, planned, "not reached");
        } else {
            std::cout << R().name << " step " << k << " " << what << ": "
                      << (o.broken.empty() ? "ok" : std::to_string(o.broken.size()) + " broken")
                      << " (the start-up asked " << o.answers << " times)\n";
            Report(k, what, o.broken.empty() ? "ok" : o.broken[0]);
        }
        for (const std::string& b : o.broken)
            ADD_FAILURE() << R().name << ", killed after step " << k << " (" << what << "): " << b;
        const bool failed = !o.broken.empty() || Failures() > failuresBefore;
        Down(failed || getenv("CRASHPOINT_KEEP"), k);
        if (failed && getenv("CRASHPOINT_STOP")) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Road, CrashPoints, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& i) { return std::string(i.param.name); });

} // namespace
