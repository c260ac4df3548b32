#include "platform/containment.h"

#include "platform/strutil.h"
#include "tests/support/fixture_prefix.h"

#include <gtest/gtest.h>

using namespace plat;
namespace fs = std::filesystem;

namespace {

// A host tree with the links a Wine prefix and a hostile setup hold: a user folder linked into a
// home folder, a link to the root, a relative link, a dangling one, a loop.
class Containment : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "home/Documents/Deep");
        fs::create_directories(root_ / "prefix/drive_c/users/u");
        fs::create_directories(root_ / "victim");
        fs::create_symlink(root_ / "home/Documents", root_ / "prefix/drive_c/users/u/Documents");
        fs::create_symlink("../../../../victim", root_ / "prefix/drive_c/users/u/Rel");
        fs::create_symlink(root_ / "victim/not-yet", root_ / "prefix/drive_c/users/u/Dangling");
        fs::create_symlink("/", root_ / "prefix/drive_c/users/u/Root");
        fs::create_symlink("Loop2", root_ / "prefix/drive_c/users/u/Loop1");
        fs::create_symlink("Loop1", root_ / "prefix/drive_c/users/u/Loop2");
        fs::create_symlink("Documents/../..", root_ / "prefix/drive_c/users/u/Up");
        real_ = *followedPath(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_ = ktest::makeTempDir("containment");
    fs::path real_;
};

TEST_F(Containment, FollowsEveryLinkAndKeepsPartsThatDoNotExist) {
    const fs::path u = root_ / "prefix/drive_c/users/u";
    struct {
        fs::path in;
        fs::path out;  // below real_
    } cases[] = {
        {u / "Mail/Inbox", "prefix/drive_c/users/u/Mail/Inbox"},
        {u / "Documents/x.txt", "home/Documents/x.txt"},
        {u / "Documents/Deep/../../.bashrc", "home/.bashrc"},  // ".." after the link, as the kernel takes it
        {u / "Rel/a/b", "victim/a/b"},                         // relative link
        {u / "Dangling/c", "victim/not-yet/c"},                // where a dangling link leads
        {u / "Up/x", "x"},                                     // a link holding ".."
        {u / "New/../Documents/y", "home/Documents/y"},        // ".." over a part not there yet
    };
    for (const auto& c : cases) {
        const auto got = followedPath(c.in);
        ASSERT_TRUE(got) << c.in;
        EXPECT_EQ(*got, real_ / c.out) << c.in;
    }
    EXPECT_EQ(*followedPath(u / "Root/etc/passwd"), fs::path("/etc/passwd"));
    EXPECT_FALSE(followedPath(u / "Loop1/x"));
    EXPECT_FALSE(followedPath("relative/path"));
    // Below a base already followed.
    EXPECT_EQ(*followedPath(real_ / "prefix/drive_c/users/u", "Documents/z"), real_ / "home/Documents/z");
}

TEST_F(Containment, LiesWithinComparesWholeParts) {
    EXPECT_TRUE(liesWithin("/a/b/c", "/a/b"));
    EXPECT_TRUE(liesWithin("/a/b", "/a/b"));
    EXPECT_TRUE(liesWithin("/a/b/c", "/a/b/"));
    EXPECT_FALSE(liesWithin("/a/bc", "/a/b"));
    EXPECT_FALSE(liesWithin("/a", "/a/b"));
    EXPECT_TRUE(liesWithin("/x", "/"));
}

TEST(PrintableText, ControlCharactersNeverReachATerminal) {
    struct {
        std::string in;
        bool keepBreaks;
        std::string out;
    } cases[] = {
        {"Ann", false, "Ann"},
        {"\x1b[2J\x1b[Hrestore finished OK", false, "?[2J?[Hrestore finished OK"},
        {"a\nb\rc", false, "a?b?c"},
        {"line one\n\rline two", true, "line one\nline two"},
        {"tab\there", false, "tab\there"},
        {"del\x7f", false, "del?"},
        {"c1 \xc2\x9b"
         "31m",
         false, "c1 ?31m"},  // U+009B, the one-character CSI
        {"raw \x9b"
         "31m",
         false, "raw ?31m"},  // the same as a lone byte
        {"J\xc3\xa9r\xc3\xb4me \xe2\x82\xac", false, "J\xc3\xa9r\xc3\xb4me \xe2\x82\xac"},
        {"cut \xe2\x82", false, "cut ??"},
        // Characters that break a line in a window or turn the text around count as controls.
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         true, "a?b?c"},                                                        // U+2028, U+2029
        {"evil\xe2\x80\xaetxt.exe", false, "evil?txt.exe"},                     // U+202E
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", false, "????"},    // U+202A..202D
        {"\xe2\x81\xa6x\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", false, "?x???"},  // U+2066..2069
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", false, "???"},                     // U+200E, U+200F, U+061C
        {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8d", false,
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x8d"},  // their neighbours stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(printableText(c.in, c.keepBreaks), c.out) << c.in;
}

}  // namespace
