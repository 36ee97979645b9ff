// Thousands of random amounts, quantities, prices and percentages through the
// decimal operations, checked text for text by Python's decimal module
// (decimal_oracle.py, one run for the whole batch). The seed is printed with any
// difference; DEC_ORACLE_SEED repeats a run.
#include "decimal.h"
#include "decimal_log.h"
#include "terminal_root.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>

namespace {

// Every draw comes from this one engine, so a seed repeats a batch only while the calls keep their
// order. An added or removed draw changes all the cases after it.
class Gen {
public:
    explicit Gen(uint64_t seed) : rng_(seed) {}

    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(int percent) { return Int(0, 99) < percent; }

    // The non-zero lead applies only to two or more digits, so a single digit may still be "0"
    // while "05" cannot come out.
    std::string Digits(int n, bool leadingNonZero) {
        std::string s;
        for (int i = 0; i < n; i++) s += char('0' + Int(i == 0 && leadingNonZero && n > 1 ? 1 : 0, 9));
        return s;
    }

    // Up to intDigits integer digits and 0 to maxDecimals decimals, with the odd
    // forms the texts of orders carry now and then.
    std::string Amount(int intDigits, int maxDecimals, bool signs) {
        // One draw from 0 to 99 picks the shape: 0-2 a zero, 3-4 all nines, 5 and 6 the odd point
        // forms, below 40 a whole part of one to three digits, from 40 up any length to intDigits.
        int form = Int(0, 99);
        if (form < 3) return Chance(50) ? "0" : "0." + std::string(Int(1, maxDecimals > 0 ? maxDecimals : 1), '0');
        if (form < 5) return std::string(Int(1, intDigits), '9') + (maxDecimals ? "." + std::string(Int(1, maxDecimals), '9') : "");
        int whole = form < 40 ? Int(1, 3) : Int(1, intDigits);
        int decs = Int(0, maxDecimals);
        std::string t = Digits(whole, true);
        if (decs > 0) t += "." + Digits(decs, false);
        // Cutting before the sign is added matters: on "-7.25" the cut would lose the minus, while
        // this order gives "-.25".
        if (form == 5 && decs > 0) t = t.substr(t.find('.'));  // ".25"
        if (form == 6 && decs == 0) t += ".";                  // "12."
        if (signs && Chance(30)) t = "-" + t;
        return t;
    }

    std::string Money(int intDigits) { return Digits(Int(1, intDigits), true) + "." + Digits(2, false); }

private:
    std::mt19937_64 rng_;
};

// Successful calls return a length, so every value from 0 up becomes "ok" and the length itself is
// not passed on. An unknown negative code shows as "?".
const char* StatusName(int r) {
    switch (r) {
        case DEC_ERR_RANGE: return "range";
        case DEC_ERR_ZERO_DIV: return "zero";
        case DEC_ERR_SPACE: return "space";
        case DEC_ERR_ARG: return "arg";
        default: return r >= 0 ? "ok" : "?";
    }
}

// One case is one line of tab-separated fields: the operation and its inputs, then the status,
// then the result text.
void Line(std::string& batch, std::initializer_list<std::string> fields, int status, const std::string& result) {
    for (const std::string& f : fields) batch += f + "\t";
    batch += std::string(StatusName(status)) + "\t" + result + "\n";
}

TEST(DecOracle, RandomCasesMatchPythonDecimal) {
    uint64_t seed = std::random_device{}();
    if (const char* s = getenv("DEC_ORACLE_SEED")) seed = strtoull(s, nullptr, 10);
    Gen g(seed);
    std::string batch;
    char out[128];
    using Fn = int (*)(const char*, const char*, char*, size_t);
    const struct {
        const char* name;
        Fn fn;
    } ops[] = {{"add", Dec_Add}, {"sub", Dec_Sub}, {"mul", Dec_Mul}, {"div", Dec_Div}, {"mod", Dec_Mod}};

    for (int i = 0; i < 3000; i++) {
        std::string a = g.Amount(12, 3, true), b = g.Amount(12, 3, true);
        if (g.Chance(10)) b = g.Amount(2, 3, true);  // small divisors give long quotients
        for (auto& op : ops) {
            int r = op.fn(a.c_str(), b.c_str(), out, sizeof out);
            // The text is sent for failures too, because a failed operation also leaves a definite
            // text, such as a saturated number.
            Line(batch, {op.name, a, b}, r, out);
        }
        // A comparison has no failure code; its -1, 0 or 1 travels as the result text, under a
        // fixed "ok".
        Line(batch, {"cmp", a, b}, 0, std::to_string(Dec_Compare(a.c_str(), b.c_str())));
        int n = g.Int(0, 3);
        int r = Dec_Percent(a.c_str(), b.c_str(), out, sizeof out, n);
        Line(batch, {"pct", a, b, std::to_string(n)}, r, out);
        // Dec_Round works in place, so it gets a copy and a stays intact for the line and the tax
        // case.
        snprintf(out, sizeof out, "%s", a.c_str());
        r = Dec_Round(out, n, sizeof out);
        Line(batch, {"round", a, std::to_string(n)}, r, out);
        int code = g.Int(0, 12);
        r = Dec_TaxSum((unsigned)code, a.c_str(), out, sizeof out);
        Line(batch, {"tax", std::to_string(code), a}, r, out);
    }
    for (int i = 0; i < 3000; i++) {
        std::string price = g.Money(9), cost = g.Chance(30) ? price : g.Money(9);
        std::string pct = g.Amount(2, 3, false);
        int dec = g.Int(0, 3);
        // Share and total get the same number of decimals, dec; only their digits differ.
        auto same = [&](int digits) {
            std::string t = g.Digits(g.Int(1, digits), true);
            return dec ? t + "." + g.Digits(dec, false) : t;
        };
        // About three totals in a hundred are zero, to reach the zero divisor status.
        std::string share = same(12), total = g.Chance(3) ? (dec ? "0." + std::string(dec, '0') : "0") : same(12);
        int r = Dec_BonusPrice(price.c_str(), cost.c_str(), pct.c_str(), share.c_str(), total.c_str(), out, sizeof out);
        Line(batch, {"bprice", price, cost, pct, share, total}, r, out);

        std::string qty = g.Amount(g.Int(1, 4), 3, false);
        if (qty.find('.') != std::string::npos && g.Chance(30)) qty += "00";  // trailing zeros
        // Form 5 of Amount gives ".25"; the quantity is sent as "0.25".
        if (qty[0] == '.') qty = "0" + qty;
        std::string amount = g.Chance(50) ? "0." + g.Digits(2, false) : g.Money(4);
        r = Dec_BonusPriceQty(price.c_str(), cost.c_str(), qty.c_str(), amount.c_str(), out, sizeof out);
        Line(batch, {"bqty", price, cost, qty, amount}, r, out);

        // Zeros are replaced only now, so Dec_BonusPriceQty above still meets them and
        // Dec_BonusCorrection does not.
        if (Dec_IsZero(amount.c_str())) amount = "0.01";
        if (Dec_IsZero(qty.c_str())) qty = "1";
        char p[32], q[32];
        // p and q start uninitialised and are left untouched when the result is 0, so they are
        // read only after a non-zero one.
        r = Dec_BonusCorrection(price.c_str(), cost.c_str(), qty.c_str(), amount.c_str(), p, q);
        Line(batch, {"bcor", price, cost, qty, amount}, 0, r ? "1 " + std::string(p) + " " + q : "0");
    }
    declog::Clear();

    const char* src = getenv("PROJECT_SOURCE_DIR");
    // A failed ASSERT leaves the test here, before the root folder is made, so nothing has to be
    // removed.
    ASSERT_NE(src, nullptr) << "run through ctest, which names the source folder";
    std::string root = osal::MakeTerminalRoot("decoracle");
    std::string cases = root + "/.host/decimal_cases.txt";
    EXPECT_TRUE(tsupport::WriteFile(cases, batch));
    int status = -1;
    // Standard error joins the report, so a Python traceback appears in the failure message.
    std::string report = tsupport::Shell(std::string("/usr/bin/python3 ") + src +
                                             "/tests/app_core/decimal_oracle.py < " + cases + " 2>&1",
                                         &status);
    EXPECT_EQ(status, 0) << "seed " << seed << " (DEC_ORACLE_SEED repeats it)\n" << report;
    // The leading space keeps "10 differ" from passing as "0 differ".
    EXPECT_TRUE(report.find(" 0 differ") != std::string::npos) << "seed " << seed << "\n" << report;
    osal::RemoveTerminalRoot(root);
}

}  // namespace
