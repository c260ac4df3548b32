// Archives that would expand beyond what they list, or beyond the disk, and entries that are no
// regular file or stand for a folder: the library writes (almost) nothing and fails the job.
#include "tests/archive/sqx_harness.h"
#include "tests/support/crafted_zip.h"

namespace fs = std::filesystem;
using namespace sqxt;
using ktest::CraftedEntry;

namespace {

class BoundsTest : public SqxTest {
protected:
    const std::string archive = "C:\\in\\crafted.qvx";
    void craft(const std::vector<CraftedEntry>& entries) { ktest::writeCraftedZip(host(archive), entries); }
    int32_t extractAll(const std::vector<std::string>& names, Session& s, bool keepFolders = true,
                       const std::string& out = "C:\\work") {
        return extract(archive, names, out, keepFolders, s);
    }
};

}  // namespace

TEST_F(BoundsTest, AnEntryThatOutgrowsItsListedSizeStopsTheJobAndLeavesNothing) {
    // 16 MB of zeros that the archive lists as less; a file after it is not reached either.
    for (uint64_t listed : {uint64_t(0), uint64_t(300), uint64_t(1024 * 1024)}) {
        SCOPED_TRACE(listed);
        craft({{"infobak.ini", "", 16ull << 20, listed}, {"after.txt", "after"}});
        EXPECT_LT(fs::file_size(host(archive)), 4096u);
        Session s;
        EXPECT_EQ(extractAll({"infobak.ini", "after.txt"}, s), SQX_ERR_DAMAGED);
        EXPECT_EQ(ktest::bytesBelow(host("C:\\work")), 0u);
        EXPECT_TRUE(filesBelow(host("C:\\work")).empty());
        // Read ahead of its turn (held back for the list order), the same.
        Session t;
        EXPECT_EQ(extractAll({"after.txt", "infobak.ini"}, t), SQX_ERR_DAMAGED);
        EXPECT_LE(ktest::bytesBelow(host("C:\\work")), 5u);
        fs::remove_all(host("C:\\work"));
        Session v;
        EXPECT_EQ(test(archive, v), SQX_ERR_DAMAGED);
    }
}

TEST_F(BoundsTest, ListedSizesBeyondTheFreeSpaceExtractNothing) {
    // Sizes no disk holds, listed honestly or not: the job ends before it writes anything.
    for (uint64_t listed : {uint64_t(1) << 50, uint64_t(30) << 40}) {
        SCOPED_TRACE(listed);
        craft({{"small.txt", "small"}, {"huge.bin", "x", 0, listed}});
        Session s;
        EXPECT_EQ(extractAll({"small.txt", "huge.bin"}, s), SQX_ERR_DISK_FULL);
        EXPECT_TRUE(s.ofKind(SQX_EVENT_EXTRACTING).empty());
        EXPECT_FALSE(fs::exists(host("C:\\work")));
        // What is not asked for does not count.
        Session t;
        EXPECT_EQ(extractAll({"small.txt"}, t), SQX_OK);
        EXPECT_EQ(ktest::readHostFile(host("C:\\work\\small.txt")), "small");
        fs::remove_all(host("C:\\work"));
    }
}

TEST_F(BoundsTest, EntriesOfSpecialFileTypesAreNeverWritten) {
    const std::pair<const char*, uint32_t> types[] = {
        {"fifo", 0010644},   {"character device", 0020644}, {"block device", 0060644},
        {"socket", 0140644}, {"unknown type", 0170644},
    };
    // However the name is spelt: backslashes as this program stores them, mixed separators, case.
    const std::pair<const char*, const char*> names[] = {
        {"special", "special"},
        {"dir/special2", "dir\\special2"},
        {"{g}\\fifo3", "{g}\\fifo3"},
        {"Dir\\Sub/Special4", "dir\\sub\\special4"},
    };
    for (const auto& [what, mode] : types) {
        for (const auto& [stored, asked] : names) {
            SCOPED_TRACE(std::string(what) + " " + stored);
            craft({{"keep.txt", "kept"}, {stored, "payload", 0, std::nullopt, mode}, {"after.txt", "after"}});
            for (bool keepFolders : {true, false}) {
                Session s;
                EXPECT_EQ(extractAll({"keep.txt", asked, "after.txt"}, s, keepFolders), SQX_ERR_UNSAFE_ENTRY);
                EXPECT_EQ(filesBelow(host("C:\\work")), (std::vector<std::string>{"after.txt", "keep.txt"}));
                EXPECT_EQ(s.ofKind(SQX_EVENT_EXTRACTING).size(), 2u);
                fs::remove_all(host("C:\\work"));
            }
        }
    }
    // A name given elsewhere: the local header's own name, a Unicode path field.
    for (const auto& [what, mode] : types) {
        SCOPED_TRACE(what);
        CraftedEntry local{"cd\\fifo", "payload", 0, std::nullopt, mode};
        local.localName = "Local\\Fifo";
        CraftedEntry unicode{"plain\\name", "payload", 0, std::nullopt, mode};
        unicode.unicodePath = "Uni\\F\xc3\xaf\xc3\xaf";
        for (const CraftedEntry& special : {local, unicode}) {
            craft({{"keep.txt", "kept"}, special, {"after.txt", "after"}});
            Session s;
            EXPECT_EQ(
                extractAll(
                    {"keep.txt", "cd\\fifo", "local\\fifo", "plain\\name", "uni\\f\xc3\xaf\xc3\xaf", "after.txt"}, s),
                SQX_ERR_UNSAFE_ENTRY);
            EXPECT_EQ(filesBelow(host("C:\\work")), (std::vector<std::string>{"after.txt", "keep.txt"}));
            fs::remove_all(host("C:\\work"));
        }
    }
    // A regular file recorded with no type at all (some tools write none) is still a file.
    craft({{"plain", "plain", 0, std::nullopt, 0644}});
    Session s;
    EXPECT_EQ(extractAll({"plain"}, s), SQX_OK);
    EXPECT_EQ(ktest::readHostFile(host("C:\\work\\plain")), "plain");
}

TEST_F(BoundsTest, NamesThatStandForAFolderNeverBecomeAFile) {
    for (const char* name : {".", "a/.", "a/./b", "./x"}) {
        SCOPED_TRACE(name);
        craft({{name, "in place of a folder"}, {"ok.txt", "ok"}});
        for (bool keepFolders : {true, false}) {
            Session s;
            // The output folder does not exist yet: nothing may take its place.
            EXPECT_EQ(extractAll({name, "ok.txt"}, s, keepFolders, "C:\\work\\missing"), SQX_ERR_UNSAFE_ENTRY);
            EXPECT_TRUE(fs::is_directory(host("C:\\work\\missing")));
            EXPECT_EQ(filesBelow(host("C:\\work")), std::vector<std::string>{"missing/ok.txt"});
            fs::remove_all(host("C:\\work"));
        }
    }
}

TEST_F(BoundsTest, TheListingNamesTheLargestListedSizeOfTheMatchingEntries) {
    craft({{"infobak.ini", "x", 0, 20u << 20}, {"Ann/identity.reg", "y", 0, 300u << 20}, {"mail.mbx", "z", 0, 5}});
    TSqxArchiveInfo info{};
    std::vector<std::string> names;
    ASSERT_EQ(list(archive, &names, nullptr, &info, {"infobak.ini", "*\\infobak.ini"}), SQX_OK);
    EXPECT_EQ(info.LargestMatch, 20u << 20);
    ASSERT_EQ(list(archive, &names, nullptr, &info, {"*.reg"}), SQX_OK);
    EXPECT_EQ(info.LargestMatch, 300u << 20);
    ASSERT_EQ(list(archive, &names, nullptr, &info, {"none"}), SQX_OK);
    EXPECT_EQ(info.LargestMatch, 0u);
}
