// Colour tables and the shared utilities.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "gxcolor.h"
#include "gxcore_capi.h"
#include "gxutils.h"
#include "terminal_root.h"

// Checks the colour tables through both the class calls and the flat C calls, then the byte-order,
// case, address and file-size helpers. Both colour interfaces work on the same stored values, so a
// colour written through one is read back through the other. The address tests also make sure that
// the toolkit's routine and the C library's routine of the same name live side by side. The
// file-size test has to make its terminal root first, because its paths are resolved inside that
// root.
TEST(GxColor, DefaultsAndBounds) {
    struct {
        int kind, index;
        unsigned long value;
    } cases[] = {
        {0, 0, 0xFFFFFF}, {0, 1, 0},        {1, 0, 0x00FFFF},  {1, 8, 0xFF0000}, {1, 12, 0x00FFFF},
        {1, 13, 0},       {2, 1, 0x008000}, {2, 17, 0x3F3FFF}, {2, 39, 0x000000}, {2, 38, 0xFFFF00},
        {2, 40, 0},       {3, 7, 0x0000FF}, {3, 8, 0},         {5, 0, 0},        {7, 3, 0x0000FF},
        {7, 4, 0},        {10, 0, 0},       {36, 0, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.value, gxColor::GetColor((_GX_TypeObject)c.kind, (unsigned short)c.index))
            << c.kind << "/" << c.index;
    EXPECT_EQ(1, gxColor::GetCount(GX_TYPE_FRAMEBUFFER));
    EXPECT_EQ(13, gxColor::GetCount(GX_TYPE_STATUSLINE));
    EXPECT_EQ(40, gxColor::GetCount(GX_TYPE_FORM));
    EXPECT_EQ(8, gxColor::GetCount(GX_TYPE_MENU));
    EXPECT_EQ(4, gxColor::GetCount(GX_TYPE_VKEYBOARD));
}

TEST(GxColor, SetColor) {
    // Form colours have indexes 0 to 39, so 40 is the first one refused.
    EXPECT_EQ(-1, gxColor::SetColor(GX_TYPE_FORM, 40, 0x123456));
    EXPECT_EQ(-1, gxColor::SetColor(GX_TYPE_PANEL, 0, 0x123456));
    EXPECT_EQ(-1, gxColor::SetColor(GX_TYPE_FRAMEBUFFER, 1, 0x123456));
    EXPECT_EQ(0, gxColor::SetColor(GX_TYPE_FORM, 3, 0x3F3FFF));
    EXPECT_EQ(0x3F3FFFu, gxColor::GetColor(GX_TYPE_FORM, 3));
    EXPECT_EQ(0, gxColor::SetColor(GX_TYPE_FORM, 3, 0x000000));
    // The flat pair.
    EXPECT_EQ(0x008000u, gxColor_GetColor(2, 1));
    EXPECT_EQ(0u, gxColor_GetColor(2, 0x10000 + 40)); // index taken as 16 bits: 40
    // 0x10000 keeps only its low 16 bits and becomes 0, so this writes the first menu colour,
    // which the class call then reads.
    EXPECT_EQ(0, gxColor_SetColor(3, 0x10000, 0xABCDEF));
    EXPECT_EQ(0xABCDEFu, gxColor::GetColor(GX_TYPE_MENU, 0));
    EXPECT_EQ(-1, gxColor_SetColor(4, 0, 1));
}

TEST(GxUtils, ByteOrderAndCase) {
    unsigned char b[4] = {0};
    word_to_intel(0x1234, b);
    EXPECT_EQ(0x34, b[0]);
    EXPECT_EQ(0x12, b[1]);
    dword_to_intel(0x89ABCDEF, b);
    EXPECT_EQ(0xEF, b[0]);
    EXPECT_EQ(0xCD, b[1]);
    EXPECT_EQ(0xAB, b[2]);
    EXPECT_EQ(0x89, b[3]);
    char text[] = "IMG.B16 ПРИВЕТ Zz";
    // Compares pointers, not text: the lowering is done in place and the argument is returned, so
    // the input must be a writable array.
    EXPECT_EQ(text, str_lwr(text));
    EXPECT_STREQ("img.b16 ПРИВЕТ zz", text);
    EXPECT_EQ(nullptr, str_lwr(nullptr));
}

TEST(GxUtils, InetAton) {
    struct {
        const char* text;
        int ok;
        unsigned char bytes[4];
    } cases[] = {
        {"192.168.0.1", 1, {0xC0, 0xA8, 0x00, 0x01}},
        {" 10. 0. 0.  7", 1, {10, 0, 0, 7}}, // blanks before each group
        {"0010.0.0.255", 1, {10, 0, 0, 255}},
        {"000000000001.2.3.4", 1, {1, 2, 3, 4}}, // long leading zeros do not overflow
        {"0.0.0.0", 1, {0, 0, 0, 0}},
        {"1.2.3", 0, {}},
        {"1.2.3.4.5", 0, {}},
        {"1.2.3.256", 0, {}},
        {"1.2.3.1000", 0, {}},
        {"1.2.3.4 ", 0, {}},
        {"1.2..4", 0, {}},
        {".1.2.3.4", 0, {}},
        {"1.2.3.4.", 0, {}},
        {"a1.2.3.4", 0, {}},
        {"1 .2.3.4", 0, {}},
        {"ofd.example.ru", 0, {}},
        {"", 0, {}},
    };
    for (auto& c : cases) {
        // The 9s are a marker, so a successful parse has to overwrite all four bytes, even for
        // 0.0.0.0.
        unsigned char out[4] = {9, 9, 9, 9};
        EXPECT_EQ(c.ok, inet_aton(c.text, out)) << c.text;
        if (c.ok) {
            EXPECT_EQ(0, memcmp(out, c.bytes, 4)) << c.text;
        }
    }
    unsigned char out[4] = {9, 9, 9, 9};
    EXPECT_EQ(0, inet_aton(nullptr, out));
    EXPECT_EQ(9, out[0]); // untouched
    // The cast picks the toolkit's overload; a bare nullptr would fit the C library's in_addr
    // pointer just as well and not compile.
    EXPECT_EQ(0, inet_aton("1.2.3.4", (unsigned char*)nullptr));
}

TEST(GxUtils, InetAtonLeavesTheLibraryRoutineAlone) {
    // The C library's routine keeps its own symbol and meaning.
    struct in_addr a;
    EXPECT_EQ(1, ::inet_aton("127.0.0.1", &a));
    EXPECT_EQ(htonl(0x7F000001), a.s_addr);
    // A lookup by plain name would find the toolkit's routine if it were exported with C linkage
    // and came first in the search order.
    void* libcSym = dlsym(RTLD_DEFAULT, "inet_aton");
    ASSERT_NE(nullptr, libcSym);
    Dl_info info;
    // Unlike most C calls, dladdr returns 0 on failure.
    ASSERT_NE(0, dladdr(libcSym, &info));
    EXPECT_EQ(nullptr, strstr(info.dli_fname, "libgx")) << info.dli_fname;
    // The toolkit's own routine is exported under its C++ name, and the file-size
    // query under its plain name.
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, "_Z9inet_atonPKcPh"));
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, "_SYS_FILE_SIZE_NAME"));
}

TEST(GxUtils, FileSize) {
    std::string root = osal::MakeTerminalRoot("gxutil");
    int fd = OsOpen("/data/empty", O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    fd = OsOpen("/data/five", O_CREAT | O_WRONLY | O_TRUNC, 0644);
    // Also catches a failed open, since writing to a negative descriptor returns -1.
    ASSERT_EQ(5, write(fd, "12345", 5));
    close(fd);
    // An empty file gives 0, which keeps it distinct from the -1 of a missing one.
    EXPECT_EQ(0, _SYS_FILE_SIZE_NAME("/data/empty"));
    EXPECT_EQ(5, _SYS_FILE_SIZE_NAME("/data/five"));
    EXPECT_EQ(-1, _SYS_FILE_SIZE_NAME("/data/missing"));
    EXPECT_EQ(-1, _SYS_FILE_SIZE_NAME(nullptr));
    osal::RemoveTerminalRoot(root);
}
