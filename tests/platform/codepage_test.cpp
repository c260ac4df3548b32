#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "tests/support/fixture_prefix.h"

TEST(CodePage, AnsiTextBecomesUtf8) {
    struct Case {
        unsigned cp;
        std::string ansi, utf8;
    };
    const Case cases[] = {
        {1252, "plain C:\\Mail", "plain C:\\Mail"},
        {1252, "J\xFCrgen \x80", "J\xC3\xBCrgen \xE2\x82\xAC"},
        {1252, "\x81\x8D", "\xC2\x81\xC2\x8D"},  // undefined there: the character of the same number
        {1251, "\xC0\xFC", "\xD0\x90\xD1\x8C"},
        {932, "\x93\xFA", "\xE6\x97\xA5"},
        {65001, "\xC3\xBC", "\xC3\xBC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::ansiToUtf8(c.ansi, c.cp), c.utf8) << c.cp;
        EXPECT_EQ(plat::utf8ToAnsi(c.utf8, c.cp), c.ansi) << c.cp;
    }
}

TEST(CodePage, TextWithoutItsOwnFormInTheCodePageIsRefused) {
    // A character the code page lacks has no form; nor has one that the conversion would give
    // as another (a program of that code page reading the bytes would see that other one).
    struct Case {
        unsigned cp;
        std::string utf8;
        const char* what;
    };
    const Case cases[] = {
        {1252, "\xD0\x96", "a Cyrillic letter"},
        {1251, "J\xC3\xBCrgen", "u with diaeresis"},
        {932, "Preis\xC2\xA5", "the yen sign, which would become a backslash"},
        {932, "a\xE2\x80\xBE", "the overline, which would become a tilde"},
        {932, "\xE3\x80\x9C", "the wave dash, which would come back as the full-width tilde"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(plat::utf8ToAnsi(c.utf8, c.cp)) << c.what;
}

TEST(CodePage, ThePrefixNamesItsCodePage) {
    ktest::FixturePrefix prefix;
    EXPECT_EQ(plat::ansiCodePage(), 1252u);
    EXPECT_EQ(plat::ansiToUtf8("\xFC"), "\xC3\xBC");
    prefix.addSystemReg("[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 0\n\"ACP\"=\"1251\"\n");
    EXPECT_EQ(plat::ansiCodePage(), 1251u);
    EXPECT_EQ(plat::ansiToUtf8("\xFC"), "\xD1\x8C");
    prefix.addSystemReg("[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 0\n\"ACP\"=\"x\"\n");
    EXPECT_EQ(plat::ansiCodePage(), 1252u);
}
