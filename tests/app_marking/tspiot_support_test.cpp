// The TSPIoT support functions: tables against zlib and iconv, the bounded
// string helpers, the TLV writer, entity decoding and the table-driven JSON reader.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "dialogs.h"
#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"
#include "tspiot.h"

namespace {

// Lines for the fiscal log, taken on their way there.
std::vector<std::string> g_logLines;
void LogTap(const char* data, unsigned int length) { g_logLines.emplace_back(data ? data : "", data ? length : 0); }

std::string Iconv(const char* from, const char* to, const std::string& in, bool* ok) {
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t sl = in.size();
    char* dst = &out[0];
    size_t dl = out.size();
    *ok = iconv(cd, &src, &sl, &dst, &dl) != (size_t)-1;
    iconv_close(cd);
    out.resize(out.size() - dl);
    return out;
}

TEST(TspiotSupport, ParseInt64AndCrc32) {
    struct {
        const char* text;
        uint64_t value;
    } cases[] = {{"12", 12}, {"x1F", 31}, {"X1f", 31}, {"0x1F", 0}, {"abc", 0}, {"", 0}, {"x", 0},
                 {"12ab", 12}, {"18446744073709551617", 1}};
    for (auto& c : cases) EXPECT_EQ(c.value, Tspiot_ParseInt64(c.text)) << c.text;
    EXPECT_EQ(0u, Tspiot_ParseInt64(nullptr));

    EXPECT_EQ(0xCBF43926u, Tspiot_Crc32("123456789", 9, 0xFFFFFFFFu));
    std::string data;
    for (int i = 0; i < 1000; i++) data += (char)(i * 37 + 11);
    for (size_t n : {0, 1, 7, 255, 1000}) {
        uLong z = crc32(0, (const Bytef*)data.data(), (uInt)n);
        EXPECT_EQ((uint32_t)z, Tspiot_Crc32(data.data(), n, 0xFFFFFFFFu)) << n;
    }
}

TEST(TspiotSupport, Cp1251ToUtf8MatchesIconvForEveryByte) {
    for (int b = 1; b < 256; b++) {
        char in[2] = {(char)b, 0};
        char out[8];
        ASSERT_EQ(0, Tspiot_Cp1251ToUtf8(in, out, sizeof out));
        if (b == 0x98) {
            EXPECT_STREQ("", out);
            continue;
        }
        bool ok = false;
        std::string want = Iconv("CP1251", "UTF-8", in, &ok);
        ASSERT_TRUE(ok) << b;
        EXPECT_EQ(want, std::string(out)) << std::hex << b;
    }
    // Stops whole at the character that would leave no room for the terminator.
    char out[4];
    ASSERT_EQ(0, Tspiot_Cp1251ToUtf8("a\xC0\xC1", out, sizeof out));
    EXPECT_STREQ(u8"aА", out);
    EXPECT_EQ(-1, Tspiot_Cp1251ToUtf8(nullptr, out, sizeof out));
    EXPECT_EQ(-1, Tspiot_Cp1251ToUtf8("a", out, 0));
}

TEST(TspiotSupport, Utf8ToCp1251MatchesIconvAndBlanksTheRest) {
    // Every character of the page goes back to its byte.
    for (int b = 1; b < 256; b++) {
        if (b == 0x98 || b == '&') continue;
        char in[2] = {(char)b, 0};
        bool ok = false;
        std::string utf8 = Iconv("CP1251", "UTF-8", in, &ok);
        ASSERT_TRUE(ok);
        char out[8];
        ASSERT_EQ(0, Tspiot_Utf8ToCp1251(utf8.c_str(), out, sizeof out));
        EXPECT_EQ(std::string(in), std::string(out)) << std::hex << b;
    }
    // Code points outside the page (Latin-1 letters, CJK, emoji) become a blank.
    char out[64];
    ASSERT_EQ(0, Tspiot_Utf8ToCp1251("\xC3\xA9\xE2\x84\x96\xE4\xB8\xAD\xF0\x9F\x98\x80x", out, sizeof out));
    EXPECT_STREQ(" \xB9  x", out);
    // Output stops at size - 1 characters.
    ASSERT_EQ(0, Tspiot_Utf8ToCp1251(u8"АБВГ", out, 3));
    EXPECT_STREQ("\xC0\xC1", out);
}

TEST(TspiotSupport, EntitiesAreDecodedInOnePass) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"&#65;&#x42;", "AB"},         {"a&#300;b", "ab"},          {"&amp;lt;", "&lt;"},
        {"&quot;&apos;&lt;&gt;", "\"'<>"}, {"&#0;x", "x"},         {"&#x;", "&#x;"},
        {"& plain &", "& plain &"},    {"&#99999999999;z", "z"},  {"&#x41", "&#x41"},
    };
    for (auto& c : cases) {
        char out[64];
        ASSERT_EQ(0, Tspiot_Utf8ToCp1251(c.in, out, sizeof out));
        EXPECT_STREQ(c.out, out) << c.in;
    }
}

TEST(TspiotSupport, StringsGsTlvAndEscapes) {
    char buf[8];
    Tspiot_StrCopy(buf, "abcdefghij", sizeof buf);
    EXPECT_STREQ("abcdefg", buf);
    Tspiot_StrCopy(buf, "ab", sizeof buf);
    Tspiot_StrAppend(buf, "cdefghij", sizeof buf);
    EXPECT_STREQ("abcdefg", buf);
    Tspiot_StrAppend(buf, "z", sizeof buf);
    EXPECT_STREQ("abcdefg", buf);
    EXPECT_EQ(-1, Tspiot_StrCompare("", "a"));
    EXPECT_EQ(-1, Tspiot_StrCompare(nullptr, "a"));
    EXPECT_EQ(0, Tspiot_StrCompare("a", "a"));
    EXPECT_EQ(0u, Tspiot_StrLen(nullptr));
    EXPECT_EQ(10, Tspiot_Format(buf, sizeof buf, "%s", "0123456789"));
    EXPECT_STREQ("0123456", buf);

    char out[32];
    Tspiot_EscapeGs("0104\x1d" "93ab", out, sizeof out, 1);
    EXPECT_STREQ("0104", out);
    Tspiot_EscapeGs("0104\x1d" "93ab", out, sizeof out, 0);
    EXPECT_STREQ("0104\\u001d93ab", out);
    Tspiot_EscapeGs("0104\x1d" "93ab", out, 8, 0); // the escape does not fit whole
    EXPECT_STREQ("0104", out);

    Tspiot_DecodeU00("01\\u001d93\xB9u001dz\r\n", out, sizeof out);
    EXPECT_STREQ("01\x1d" "93\x1dz", out);
    Tspiot_DecodeU00("\\u00", out, sizeof out); // cut short: copied as it stands
    EXPECT_STREQ("\\u00", out);

    unsigned char tlv[16];
    unsigned char one = 0x01;
    ASSERT_EQ(5, Tspiot_PutTlv(tlv, 2003, &one, 1));
    EXPECT_EQ(std::string("\xD3\x07\x01\x00\x01", 5), std::string((char*)tlv, 5));
    ASSERT_EQ(4, Tspiot_PutTlv(tlv, 2120, nullptr, 313));
    EXPECT_EQ(std::string("\x48\x08\x39\x01", 4), std::string((char*)tlv, 4));
}

TEST(TspiotSupport, JsonGettersAndTableReader) {
    EXPECT_EQ(-1, Tspiot_JsonGetInt("{not json", "a"));
    EXPECT_EQ(0, Tspiot_JsonGetInt("{\"b\":1}", "a"));
    EXPECT_EQ(1234567890123LL, Tspiot_JsonGetInt64("{\"a\":1234567890123}", "a"));
    EXPECT_EQ(nullptr, Tspiot_JsonGetString("{\"b\":1}", "a"));
    EXPECT_STREQ("x", Tspiot_JsonGetString("{\"a\":\"x\"}", "a"));

    struct {
        int32_t n = 7;
        int64_t big = 7, inner = 7, deeper = 7;
        char text[6] = "keep";
        char conv[16] = "";
        int32_t count = 0;
        char list[3][8] = {};
    } r;
    const JsonFieldRow table[] = {
        {TSPIOT_JSON_INT, "n", &r.n, 0, nullptr, 0},
        {TSPIOT_JSON_ENTER_ROOT, "a", nullptr, 0, nullptr, 0},
        {TSPIOT_JSON_ENTER, "b", nullptr, 0, nullptr, 0},
        {TSPIOT_JSON_INT64, "v", &r.deeper, 0, nullptr, 0},
        {TSPIOT_JSON_LEAVE, nullptr, nullptr, 0, nullptr, 0},
        {TSPIOT_JSON_INT64, "w", &r.inner, 0, nullptr, 0},
        {TSPIOT_JSON_TO_ROOT, nullptr, nullptr, 0, nullptr, 0},
        {TSPIOT_JSON_INT64, "big", &r.big, 0, nullptr, 0},
        {TSPIOT_JSON_TEXT, "text", r.text, sizeof r.text, nullptr, 0},
        {TSPIOT_JSON_TEXT_CONV, "conv", r.conv, sizeof r.conv, nullptr, 0},
        {TSPIOT_JSON_LIST, "list", &r.count, sizeof r.list[0], &r.list[0][0], 3},
        {TSPIOT_JSON_END, nullptr, nullptr, 0, nullptr, 0},
    };
    Tspiot_JsonRead(table,
                    u8R"({"n":5,"a":{"b":{"v":9},"w":8},"big":12345678901,"text":"longer text","conv":"Жук",)"
                    u8R"("list":["one","two","three","four"]})",
                    1);
    EXPECT_EQ(5, r.n);
    EXPECT_EQ(9, r.deeper);
    EXPECT_EQ(8, r.inner);
    EXPECT_EQ(12345678901LL, r.big);
    EXPECT_STREQ("longe", r.text);
    EXPECT_STREQ("Жук", r.conv);
    ASSERT_EQ(3, r.count);
    EXPECT_STREQ("three", r.list[2]);

    // Absent keys: numbers become 0, texts and lists stay.
    Tspiot_JsonRead(table, "{}", 1);
    EXPECT_EQ(0, r.n);
    EXPECT_EQ(0, r.deeper);
    EXPECT_STREQ("longe", r.text);
    EXPECT_EQ(3, r.count);
    // A text that does not parse: every lookup is empty.
    r.n = 4;
    Tspiot_JsonRead(table, "{broken", 1);
    EXPECT_EQ(0, r.n);

    // From a file; a missing or broken file does nothing.
    std::string root = osal::MakeTerminalRoot("tspsup");
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/x.json", "{\"n\":3}"));
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/y.json", "{\"n\":"));
    Tspiot_JsonRead(table, "/data/x.json", 0);
    EXPECT_EQ(3, r.n);
    Tspiot_JsonRead(table, "/data/y.json", 0);
    Tspiot_JsonRead(table, "/data/none.json", 0);
    EXPECT_EQ(3, r.n);
    osal::RemoveTerminalRoot(root);
}

// The Base64 texts of the service's answers: a bad group is refused (neon frees
// its buffer itself then; freeing it again aborted the program), a good one read.
TEST(TspiotSupport, Base64InAnswersIsCheckedNotFreedTwice) {
    std::string root = osal::MakeTerminalRoot("tspiot-b64");
    struct {
        const char* text;
        int count;
        const char* aux;
    } cases[] = {{"AAA!", 0, ""}, {"QUJD!!!!", 0, ""}, {"AAA", 0, ""}, {"", 0, ""}, {"QUJD", 3, "ABC"}};
    for (auto& c : cases) {
        std::string answer = std::string("{\"status\":0,\"val\":\"") + c.text + "\"}";
        EXPECT_EQ(c.count, Tspiot_TakeChallenge(answer.c_str(), "val")) << c.text;
        EXPECT_EQ(0, Tspiot_TakeContainer(answer.c_str(), "val")) << c.text;
        for (const char* op : {"rsp_reg_check", "rsp_reg_status"}) {
            std::string reg = std::string("{\"op\":\"") + op + "\",\"status\":0,\"reg_state\":3,\"aux_data\":\"" +
                              c.text + "\"}";
            ASSERT_LT(reg.size(), (size_t)TSPIOT_RESP_SIZE);
            strcpy(Tspiot_Response(), reg.c_str());
            Tspiot_ReadRegAnswer(TSPIOT_REG_CHECK);
            EXPECT_STREQ(c.aux, Tspiot_AuxData()) << op << " " << c.text;
        }
    }
    osal::RemoveTerminalRoot(root);
}

// Secret values never reach the fiscal log whole: masked in the parsed JSON (an
// escaped quote cannot cut the mask short), or as bytes when the text does not
// parse; the same bytes rule blanks the hex dumps of decrypted answers.
TEST(TspiotSupport, SecretsAreMaskedInLogsAndDumps) {
    struct {
        const char* json;
        const char* logged;
    } cases[] = {
        {R"({"dbLogin":"u","dbPassword":"pa\"ss\"word","configDb":"c"})",
         R"({"dbLogin":"***","dbPassword":"***","configDb":"c"})"},
        {R"({"a":[{"tsp_id_key":"k\\"},{"x":"dbPassword"}],"dbPassword":12345})",
         R"({"a":[{"tsp_id_key":"***"},{"x":"dbPassword"}],"dbPassword":"***"})"},
        {R"({"url":"https://h/p","n":1})", R"({"url":"https://h/p","n":1})"},
        // Cut short: no JSON; masked as bytes up to the end.
        {R"({"dbPassword":"se\"cr)", R"({"dbPassword":"******)"},
        {R"({"dbPassword" : "x\"y", "dbLogin":7} and more)", R"({"dbPassword" : "****", "dbLogin":*} and more)"},
        {R"({"dbLogin":{"a":[1,2],"b":"c"},"n":1)", R"({"dbLogin":*******************,"n":1)"},
        // A document inside a string value, at any depth, in an array too.
        {R"({"data":"{\"tsp_id_key\":\"secret\"}","n":1})", R"({"data":"{\"tsp_id_key\":\"***\"}","n":1})"},
        {R"(["{\"dbLogin\":\"u\"}","plain"])", R"(["{\"dbLogin\":\"***\"}","plain"])"},
        {R"({"a":"{\"b\":\"{\\\"dbPassword\\\":\\\"pw\\\"}\"}"})",
         R"({"a":"{\"b\":\"{\\\"dbPassword\\\":\\\"***\\\"}\"}"})"},
        // A name inside a text is no key.
        {R"({"note":"dbPassword: none"})", R"({"note":"dbPassword: none"})"},
        // Cut short, with the key escaped: as a quoted key inside a string, or
        // written with a character escape.
        {R"({"data":"{\"tsp_id_key\":\"secret\"}")", R"({"data":"{\"tsp_id_key\":\"******\"}")"},
        {R"(x {\"dbLogin\": 42, \"n\":1})", R"(x {\"dbLogin\": **, \"n\":1})"},
        {R"({"db\u0050assword":"pw","x":)", R"({"db\u0050assword":"**","x":)"},
    };
    Sys_SetLogTap(LogTap);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        g_logLines.clear();
        Tspiot_LogJson("", c.json);
        EXPECT_EQ(std::vector<std::string>{c.logged}, g_logLines);
    }
    Sys_SetLogTap(nullptr);
    const char raw[] = "\x01\x02{\"dbPassword\":\"ab\\\"cd\",\"op\":\"dbLogin\"}";
    const char masked[] = "\x01\x02{\"dbPassword\":\"******\",\"op\":\"dbLogin\"}";
    std::string bytes(raw, sizeof raw); // with the terminator: bytes, not text
    Tspiot_MaskSecrets((unsigned char*)&bytes[0], (int)bytes.size());
    EXPECT_EQ(std::string(masked, sizeof masked), bytes);
}

TEST(TspiotSupport, Paths) {
    char out[300];
    EXPECT_STREQ("/data/public/tspiot_settings.json", Tspiot_PublicPath("tspiot_settings.json", out, sizeof out));
    EXPECT_STREQ("/data/app/MAINAPP/data/lm_verified_cis.json", Tspiot_DataPath("lm_verified_cis.json", out, sizeof out));
    EXPECT_STREQ("/data/pu", Tspiot_PublicPath("x", out, 9));
}

} // namespace
