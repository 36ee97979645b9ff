// The bytes of the probe library's literals, read from the built library.
#include "charset_probe.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

TEST(BuildCharset, RussianLiteralIsCp1251AndU8LiteralIsUtf8) {
    const std::string cp1251("\xCE\xD8\xC8\xC1\xCA\xC0");
    const std::string utf8("\xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90");
    EXPECT_EQ(std::string(CharsetProbeRussian()), cp1251);
    EXPECT_EQ(std::string(CharsetProbeUtf8()), utf8);
}
