/*
 * Tests the Mozilla (Netscape 6) client's profile-list reading and its backup and restore. The
 * first tests call the mozilla functions directly: ScanProfileList on raw bytes,
 * ProfileDisplayName on folder texts, and ParseProfileRegistry and WriteProfileRegistry on files
 * built by profileRegistry, including malformed and self-overlapping ones. The Mozilla fixture
 * then writes two profiles below the prefix's AppData and a registry.dat listing them. Each later
 * test lists, backs up and restores through the engine, checking archive names, the Identities and
 * Directory lines, restored files and the rewritten profile list. A true result from a run helper
 * means the job failed.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/MozillaRegistry.h"
#include "engine/clients/Netscape6.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Names = std::set<std::string>;
using Strings = std::vector<std::string>;

namespace {

// kNewPrefs below differs from every profile's prefs.js, so a restored file equal to it can only
// have come from the archive.
const char* const kArchive = "C:\\Backups\\mozilla.qvx";
// A profile's preferences as a backup brings them back.
const std::string kNewPrefs = "// Mozilla User Preferences\n\nuser_pref(\"mail.identity.id1.fullName\", \"New\");\n";

// The default profile mixes files at its root, a Mail folder with accounts.ini and two subfolders,
// a nested Inbox.sbd, and cookies.txt, which no backup stores. panacea.dat is built with an
// explicit length so that its zero byte is kept.
const Files kDefault = {
    {"prefs.js", "user_pref(\"mail.identity.id1.useremail\", \"ann@example.org\");\n"},
    {"abook.mab", "// <!-- <mdb:mork:z v=\"1.4\"/> -->"},
    {"history.mab", "history book"},
    {"panacea.dat", std::string("pan\0acea", 8)},
    {"xul.mfl", "xul cache"},
    {"localstore.rdf", "<RDF/>"},
    {"panels.rdf", "<RDF panels/>"},
    {"cookies.txt", "not part of a backup"},
    {"Mail/accounts.ini", "[Accounts]\r\n"},
    {"Mail/Local Folders/Inbox", "From a\n"},
    {"Mail/Local Folders/Inbox.msf", "inbox index"},
    {"Mail/Local Folders/Sent", "From s\n"},
    {"Mail/Local Folders/Trash", "From t\n"},
    {"Mail/Local Folders/Unsent Messages", "From u\n"},
    {"Mail/Local Folders/Inbox.sbd/Work", "From w\n"},
    {"Mail/pop.example.org/Inbox", "From pop\n"},
};
// A smaller second profile with a single Mail subfolder.
const Files kWork = {
    {"prefs.js", "user_pref(\"mail.identity.id1.useremail\", \"work@example.org\");\n"},
    {"abook.mab", "work book"},
    {"Mail/Local Folders/Inbox", "From work\n"},
};

// A profile list in the client's binary registry form: a 128-byte header (magic, version 1.2,
// end, root), then 32-byte records (location, name, name length, type, left, down, value, value
// length, value room), each followed by its name and value. Written children first, so that the
// root comes last. Each profile is a key "Common/Profiles/<name>" with the entry "directory" (the
// folder, bytes as given); "Version Registry" stands for the client's other keys.
std::string profileRegistry(const std::vector<std::pair<std::string, std::string>>& profiles,
                            const std::string& current = "") {
    // The 128-byte header stays zero until the end, when the magic, version, end and root are
    // filled in.
    std::string b(128, '\0');
    // Writes v as four little-endian bytes at offset at.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    // Appends one 32-byte record, then its name with a zero byte and, for non-key types, its
    // value. It returns the record's offset so that parents written later can point to it. Worked
    // example: the first record lands at 128 with its name at 160. "migrated" takes 9 bytes, so
    // its value "yes" sits at 169 with length and room 4.
    auto record = [&](const std::string& name, uint16_t type, const std::string& value, uint32_t down,
                      uint32_t firstEntry) {
        const uint32_t at = static_cast<uint32_t>(b.size());
        b.append(32, '\0');
        put32(at, at);
        put32(at + 4, at + 32);
        // The name length counts the trailing zero. Only the low byte of the field is set, which
        // is enough for the short names used here.
        b[at + 8] = static_cast<char>(name.size() + 1);
        b[at + 10] = static_cast<char>(type);
        put32(at + 16, down);
        b += name + '\0';
        // Type 1 is a key: its value field holds the offset of its first entry instead of text.
        if (type == 1) {
            put32(at + 20, firstEntry);
        } else {
            put32(at + 20, static_cast<uint32_t>(b.size()));
            put32(at + 24, static_cast<uint32_t>(value.size() + 1));
            put32(at + 28, static_cast<uint32_t>(value.size() + 1));
            b += value + '\0';
        }
        return at;
    };
    std::vector<uint32_t> keys;
    for (const auto& [name, dir] : profiles) {
        // For each profile, "migrated" is written before "directory", whose left field then points
        // to it, so each profile key's entry chain reads directory, then migrated.
        const uint32_t migrated = record("migrated", 0x11, "yes", 0, 0);
        const uint32_t directory = record("directory", 0x11, dir, 0, 0);
        put32(directory + 12, migrated);
        keys.push_back(record(name, 1, "", 0, directory));
    }
    // Links the profile keys through their left fields in list order; the last one keeps zero.
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        put32(keys[i] + 12, keys[i + 1]);
    const uint32_t currentEntry = record("CurrentProfile", 0x11, current, 0, 0);
    // Profiles points down to the first profile key, or to zero when there is none, and its first
    // entry is CurrentProfile.
    const uint32_t profilesKey = record("Profiles", 1, "", keys.empty() ? 0 : keys[0], currentEntry);
    const uint32_t common = record("Common", 1, "", profilesKey, 0);
    // "Version Registry" holds one Version entry and is made Common's sibling below the root.
    const uint32_t versions = record("Version Registry", 1, "", 0, record("Version", 0x11, "7.2", 0, 0));
    put32(common + 12, versions);
    const uint32_t root = record("/", 1, "", common, 0);
    // Version 1.2 goes in as two 16-bit fields at 4 and 6. The magic goes at 0, the file's end at
    // 8, and the root record's offset at 12.
    b[4] = 1;
    b[6] = 2;
    put32(0, 0x76644441);
    put32(8, static_cast<uint32_t>(b.size()));
    put32(12, root);
    return b;
}

// The profile list of folders, each named after the folder that holds it.
std::string profileList(const Strings& dirs) {
    // Names each profile by ProfileDisplayName, or by the folder text itself when that is empty;
    // the first profile becomes CurrentProfile. For f1, which ends in "\Profiles\default\p1.slt",
    // the name is "default".
    std::vector<std::pair<std::string, std::string>> profiles;
    for (const std::string& d : dirs) {
        const std::string name = mozilla::ProfileDisplayName(d);
        profiles.emplace_back(name.empty() ? d : name, d);
    }
    return profileRegistry(profiles, profiles.empty() ? "" : profiles.front().first);
}

class Mozilla : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // a is the prefix's AppData folder; f1 and f2 are the two profile folders the list names, in
    // that order.
    void start() {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        a = env->appData();
        f1 = a + "\\Mozilla\\Profiles\\default\\p1.slt";
        f2 = a + "\\Mozilla\\Profiles\\work\\k2.slt";
        writeFiles(f1, kDefault);
        writeFiles(f2, kWork);
        setProfiles({f1, f2});
        env->prefix.makeDir("C:\\Backups");
    }
    void setProfiles(const Strings& dirs) {
        // listText keeps the written bytes so that tests can compare the file after a restore.
        listText = profileList(dirs);
        ktest::writeHostFile(env->host(a + "\\Mozilla\\registry.dat"), listText);
    }
    void freshPrefixWith(const std::string& archiveBytes) {
        ASSERT_TRUE(ktest::restartEngine(env));
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    void writeFiles(const std::string& folder, const Files& files) { ktest::writeFilesBelow(env->host(folder), files); }
    // Asserts that listing succeeds with the fixed item list and returns the identity names.
    // Several tests list before a backup because its rows are matched against the table made by
    // the latest listing.
    Strings list() {
        Strings ids, items;
        EXPECT_FALSE(ListClientContents(ClientMozilla, ids, items));
        EXPECT_EQ(items, ClientItems(ClientMozilla));
        return ids;
    }
    bool backup(const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientMozilla);
        return ktest::runBackup(kArchive, ClientMozilla, ids, items);
    }
    bool restore(const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientMozilla);
        return ktest::runRestore(kArchive, ClientMozilla, ids, items);
    }
    bool restoreTo(const std::string& target, const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientMozilla);
        return ktest::runRestoreTo(kArchive, target, ClientMozilla, ids, items);
    }
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    Files folderFiles(const std::string& winFolder) { return ktest::filesBelow(env->host(winFolder)); }

    std::optional<ktest::EngineOnPrefix> env;
    std::string a, f1, f2, listText;
};

// The stored names of a profile's mail ("default\p1.slt\Mail\...") and profile files.
Names entriesOf(const std::string& name, const std::string& rel, const Files& files) {
    // Worked example for kWork with name "work" and rel "work\k2.slt": "Mail/Local Folders/Inbox"
    // becomes "work\k2.slt\Mail\Local Folders\Inbox", and "prefs.js" becomes "work\prefs.js".
    // "work\directory.ini" is added, and cookies.txt is left out.
    Names out;
    for (const auto& [path, content] : files) {
        std::string p = path;
        for (char& c : p)
            if (c == '/')
                c = '\\';
        if (p.rfind("Mail\\", 0) == 0)
            out.insert(rel + "\\" + p);
        else if (p != "cookies.txt")
            out.insert(name + "\\" + p);
    }
    out.insert(name + "\\directory.ini");
    return out;
}

// Takes the map by value, so the caller's constant stays whole.
Files withoutCookies(Files f) {
    f.erase("cookies.txt");
    return f;
}

}  // namespace

TEST(MozillaProfileList, ScanFindsTheTextAfterEachDirectoryWord) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        Strings dirs;
    };
    // Each dir is the text after the exact word "directory" plus one skipped byte, up to the next
    // zero byte. Worked example for the last case: the match at 0 skips the 'd' at 9 and reads
    // "irectory\x01x" up to the zero, so the second word is consumed rather than matched.
    const Case cases[] = {
        {"directory\x01"
         "C:\\A\\p\0"s,
         {"C:\\A\\p"}},
        {"..directory\x01one\0..directory\x02two\0"s, {"one", "two"}},
        {"directory\x01"
         "at the end"s,
         {"at the end"}},  // no zero byte: up to the end
        {"directory\x01"s, {""}},
        {"directory"s, {""}},
        {"ddirectory\x01x\0"s, {}},  // the byte that breaks a match is not a new start
        {"dirdirectory\x01x\0"s, {}},
        {"d directory\x01x\0"s, {"x"}},
        {"Directory\x01x\0DIRECTORY\x01y\0"s, {}},  // exact lower-case letters only
        {"directory\x01\0directory\x01z\0"s, {"", "z"}},
        {"directorydirectory\x01x\0"s, {"irectory\x01x"}},  // the byte after the word is skipped
    };
    for (const Case& c : cases)
        EXPECT_EQ(mozilla::ScanProfileList(c.bytes), c.dirs) << c.bytes;
}

TEST(MozillaProfileList, DisplayNameIsTheFolderHoldingTheProfile) {
    // The name is the component just before the last one; a trailing backslash makes "p1" that
    // component. When nothing sits between two backslashes before the last component, as in
    // "C:\p1", there is no name.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Data\\Mozilla\\Profiles\\default\\p1", "default"},
        {"C:\\Data\\Mozilla\\Profiles\\default\\p1\\", "p1"},
        {"C:\\p1", ""},
        {"\\p1", ""},
        {"p1", ""},
        {"", ""},
    };
    for (const auto& [dir, name] : cases)
        EXPECT_EQ(mozilla::ProfileDisplayName(dir), name) << dir;
}

TEST(MozillaProfileRegistry, ReadsAndWritesTheTreeOfAProfileList) {
    // Two profiles, with "work" as CurrentProfile.
    const std::string file = profileRegistry({{"default", "C:\\P\\default\\p1"}, {"work", "C:\\P\\work\\k2"}}, "work");
    const auto tree = mozilla::ParseProfileRegistry(file);
    ASSERT_TRUE(tree);
    mozilla::RegNode copy = *tree;
    const mozilla::RegNode* profiles = mozilla::ProfilesKey(copy, false);
    ASSERT_TRUE(profiles);
    EXPECT_EQ(profiles->text("CurrentProfile"), "work");
    // Profile keys come back in file order, each with the two entries profileRegistry gave it.
    ASSERT_EQ(profiles->keys.size(), 2u);
    EXPECT_EQ(profiles->keys[1].name, "work");
    EXPECT_EQ(profiles->keys[1].text("directory"), "C:\\P\\work\\k2");
    EXPECT_EQ(profiles->keys[1].text("migrated"), "yes");
    EXPECT_TRUE(tree->key("Version Registry"));
    // Written and read again: the same tree, and the profile list scan still finds the folders.
    const std::string written = mozilla::WriteProfileRegistry(*tree);
    const auto again = mozilla::ParseProfileRegistry(written);
    ASSERT_TRUE(again);
    // Writing a reparsed tree gives the same bytes again, so the writer's output holds steady
    // across a read.
    EXPECT_EQ(mozilla::WriteProfileRegistry(*again), written);
    EXPECT_EQ(mozilla::ScanProfileList(written), (Strings{"C:\\P\\default\\p1", "C:\\P\\work\\k2"}));

    // Files that are no profile list, or whose records point astray, are not read.
    auto patched = [&](size_t at, uint32_t v) {
        // Copies the good file and overwrites four little-endian bytes at at.
        std::string b = file;
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
        return b;
    };
    // The low two bytes of the root offset are enough, as this small file ends well before 65536.
    const uint32_t root =
        static_cast<uint32_t>(static_cast<unsigned char>(file[12]) | static_cast<unsigned char>(file[13]) << 8);
    // Each case breaks one rule of the layout: the magic at 0, the root at 12 lying past the end
    // or inside the header, the root's location field, its down field pointing back to itself, or
    // its name offset. The last case cuts ten bytes off the end.
    const std::pair<const char*, std::string> bad[] = {
        {"empty", ""},
        {"the old scan-only form", "directory\x01C:\\p\0"},
        {"wrong magic", patched(0, 0x12345678)},
        {"root beyond the end", patched(12, 0x7FFFFFF0)},
        {"root inside the header", patched(12, 4)},
        {"a record that is not where it says", patched(root, root + 1)},
        {"a record that is its own subkey", patched(root + 16, root)},
        {"a name beyond the end", patched(root + 4, 0xFFFFFF00)},
        {"cut short", file.substr(0, file.size() - 10)},
    };
    for (const auto& [what, bytes] : bad)
        EXPECT_FALSE(mozilla::ParseProfileRegistry(bytes)) << what;
}

// A profile list whose records share the bytes of their names or values: read as it says, it
// would grow to many times its size (a small backup could take all memory). Such a file is no
// profile list; one whose names and values lie apart, as in every real file, is read.
TEST(MozillaProfileRegistry, RecordsThatShareTheirBytesAreNotRead) {
    // The same little-endian writers as profileRegistry uses, but on a given string.
    auto put32 = [](std::string& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    auto put16 = [](std::string& b, size_t at, uint16_t v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    };
    // A root key at 128 whose entry chain holds `count` entries of type `type`, each naming
    // `nameLen` bytes at `nameAt` and `valueLen` bytes at `valueAt` (0: its own region after the
    // records); the file is `tail` bytes longer than the records and their own regions.
    struct Case {
        const char* what;
        uint32_t count;
        uint32_t nameAt, nameLen, valueAt, valueLen;
        bool readable;
    };
    // Worked example for 1000 entries: the records end at 160 + 32000 = 32160, the own regions
    // take 8000 bytes after them, and 4096 zero bytes follow, so the file is 44256 bytes. In
    // "every value is the whole file", each entry names 30000 value bytes, 30 million in all.
    auto build = [&](const Case& c) {
        const size_t records = 160 + 32 * size_t(c.count);
        std::string b(records + size_t(c.count) * 8 + 4096, '\0');
        put32(b, 0, 0x76644441);
        put16(b, 4, 1);
        put16(b, 6, 2);
        put32(b, 12, 128);
        // The root record's location field holds its own offset, and offset 138 is its type field,
        // 1 for a key.
        put32(b, 128, 128);
        put16(b, 138, 1);
        put32(b, 148, 160);  // the root's first entry
        for (uint32_t i = 0; i < c.count; ++i) {
            const size_t at = 160 + 32 * size_t(i);
            const size_t own = records + 8 * size_t(i);  // 4 bytes of name, 4 of value
            put32(b, at, static_cast<uint32_t>(at));
            put32(b, at + 4, c.nameAt ? c.nameAt : static_cast<uint32_t>(own));
            put16(b, at + 8, static_cast<uint16_t>(c.nameLen));
            put16(b, at + 10, 0x11);
            // Each entry's left field links to the next entry; the last one is zero.
            put32(b, at + 12, i + 1 < c.count ? static_cast<uint32_t>(at + 32) : 0);
            put32(b, at + 20, c.valueAt ? c.valueAt : static_cast<uint32_t>(own + 4));
            put32(b, at + 24, c.valueLen);
        }
        return b;
    };
    // The readable case gives every name and value its own 8-byte region. The others point many
    // entries, or two, at one shared range inside the file.
    const Case cases[] = {
        {"entries in their own places", 1000, 0, 4, 0, 4, true},
        {"every value is the whole file", 1000, 0, 4, 128, 30000, false},
        {"two values share one byte", 2, 0, 4, 200, 4000, false},
        {"every name is the same long text", 1000, 200, 30000, 0, 4, false},
    };
    for (const Case& c : cases) {
        const std::string file = build(c);
        const auto tree = mozilla::ParseProfileRegistry(file);
        EXPECT_EQ(tree.has_value(), c.readable) << c.what;
        if (tree) {
            // A readable file yields every entry on the root.
            EXPECT_EQ(tree->entries.size(), c.count) << c.what;
        }
    }
}

TEST_F(Mozilla, AnUnreadableProfileListIsNeitherReplacedNorRead) {
    ASSERT_EQ(list().size(), 2u);
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}})));
    // The user's own list in a form this program cannot read: it stays as it is.
    const std::string own = "not a profile list";
    // The user's list is replaced by text the parser refuses, before default is restored.
    ktest::writeHostFile(env->host(a + "\\Mozilla\\registry.dat"), own);
    // The restore fails with registry.dat named in its text and leaves that file as it was, while
    // the profile's files are still written.
    EXPECT_TRUE(restore(ktest::rows({{"default", true}, {"work", false}})));
    EXPECT_NE(Engine().LastErrorText.find("registry.dat"), std::string::npos) << Engine().LastErrorText;
    EXPECT_EQ(ktest::readHostFile(env->host(a + "\\Mozilla\\registry.dat")), own);
    EXPECT_EQ(folderFiles(f1).at("prefs.js"), kDefault.at("prefs.js"));

    // A backup's list that cannot be read: the restored profile is listed all the same.
    fs::remove(env->host(a + "\\Mozilla\\registry.dat"));
    // A hand-made backup whose registry.dat the parser refuses; the profile it restores must still
    // be listed afterwards.
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", "[Backup]\r\nEmailClient=Netscape\r\n[Identities]\r\nItem1=default\r\n"
                                    "[Directory]\r\nDir1=" +
                                        f1 + "\r\n"},
                    {"default/directory.ini", "[Directory]\r\n"},
                    {"default/prefs.js", kNewPrefs},
                    {"registry.dat", std::string("\x41\x44\x64\x76\x01\x00\x02\x00", 8) + std::string(200, '\xff')}});
    Engine().OperationFailed = false;
    EXPECT_FALSE(restore(ktest::rows({{"default", true}}))) << Engine().LastErrorText;
    // The list written afterwards holds just the restored profile, at f1, taken from the backup's
    // Directory line.
    EXPECT_EQ(list(), Strings{"default"});
    EXPECT_EQ(mozilla::MozillaProfileDirs(), Strings{f1});
}

TEST_F(Mozilla, ListShowsEachProfileOfTheProfileListInFileOrder) {
    // Names and folders follow the order of the profile list file.
    EXPECT_EQ(list(), (Strings{"default", "work"}));
    EXPECT_EQ(mozilla::MozillaProfileDirs(), (Strings{f1, f2}));

    // A profile text without a backslash still has its row.
    setProfiles({"nowhere", f2});
    // "nowhere" has no backslash, so its display name is empty while its row remains.
    EXPECT_EQ(list(), (Strings{"", "work"}));

    // Without the profile list: no identities, and the table of the earlier listing is gone.
    fs::remove(env->host(a + "\\Mozilla\\registry.dat"));
    EXPECT_TRUE(list().empty());
    EXPECT_TRUE(mozilla::MozillaProfileDirs().empty());
}

TEST_F(Mozilla, BackupHoldsEachTickedProfileOnceWithItsFolderList) {
    ASSERT_EQ(list(), (Strings{"default", "work"}));
    EXPECT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}}))) << Engine().LastErrorText;

    Names expected = entriesOf("default", "default\\p1.slt", kDefault);
    const Names work = entriesOf("work", "work\\k2.slt", kWork);
    expected.insert(work.begin(), work.end());
    // Mail\accounts.ini is stored with its Mail folder only: no copy at the archive root.
    expected.insert({"registry.dat", "infobak.ini"});
    Names got;
    for (const auto& [name, count] : ktest::archiveEntries(kArchive)) {
        got.insert(name);
        EXPECT_EQ(count, 1) << name;  // a folder reported once per file is stored once
    }
    EXPECT_EQ(got, expected);
    // One group per profile.
    EXPECT_EQ(Queue().GroupCount, 2);

    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    EXPECT_EQ(info.readString("Backup", "EmailClient", ""), "Netscape");
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), (Strings{"default", "work"}));
    // infobak.ini carries the profile folders in row order; the Netscape 4 client keeps such lists
    // per user instead.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), (Strings{f1, f2}));

    EXPECT_TRUE(ExtractControlFiles(kArchive, {"default\\directory.ini"}).ok());
    const Strings folders = ReadSectionLineValues(WorkFile(DirectoryFile), "Directory");
    // Four Mail folders of the default profile, each listed once, as paths that start with the
    // profile's name and leaf folder.
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0], "default\\p1.slt\\Mail");  // the search reports Mail's own entries first
    EXPECT_EQ(Names(folders.begin(), folders.end()),
              (Names{"default\\p1.slt\\Mail", "default\\p1.slt\\Mail\\Local Folders",
                     "default\\p1.slt\\Mail\\Local Folders\\Inbox.sbd", "default\\p1.slt\\Mail\\pop.example.org"}));
    // Dir1 holds the first line, Mail itself.
    EXPECT_EQ(plat::IniFile::fromWindowsPath(WorkFile(DirectoryFile)).readString("Directory", "Dir1", ""), folders[0]);
}

TEST_F(Mozilla, OnlyTheTickedRowsAreStoredAndNumbered) {
    ASSERT_EQ(list().size(), 2u);
    // default is unticked, so neither its files nor its folder line are stored.
    EXPECT_FALSE(backup(ktest::rows({{"default", false}, {"work", true}}))) << Engine().LastErrorText;
    Names expected = entriesOf("work", "work\\k2.slt", kWork);
    expected.insert({"registry.dat", "infobak.ini"});
    EXPECT_EQ(ktest::archiveNameSet(kArchive), expected);
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), (Strings{f2}));
}

TEST_F(Mozilla, ARowNotAtItsProfilesPlaceStandsForTheProfileOfItsName) {
    ASSERT_EQ(list(), (Strings{"default", "work"}));
    // The list changed since these rows were made: "work" is now the second profile.
    EXPECT_FALSE(backup(ktest::rows({{"work", true}}))) << Engine().LastErrorText;
    Names expected = entriesOf("work", "work\\k2.slt", kWork);
    expected.insert({"registry.dat", "infobak.ini"});
    EXPECT_EQ(ktest::archiveNameSet(kArchive), expected);
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), (Strings{f2}));
}

TEST_F(Mozilla, DirectRestoreIntoAFreshPrefixGivesBackTheProfiles) {
    ASSERT_EQ(list().size(), 2u);
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}}))) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());

    // Both profiles come back to the folders the backup recorded.
    EXPECT_FALSE(restore(ktest::rows({{"default", true}, {"work", true}}))) << Engine().LastErrorText;
    EXPECT_EQ(folderFiles(f1), withoutCookies(kDefault));  // Mail\accounts.ini among them
    EXPECT_EQ(folderFiles(f2), kWork);
    // The client finds both in its profile list.
    EXPECT_EQ(list(), (Strings{"default", "work"}));
    EXPECT_EQ(mozilla::MozillaProfileDirs(), (Strings{f1, f2}));
}

TEST_F(Mozilla, DirectRestoreOfOneProfileListsThatOneInAFreshPrefix) {
    ASSERT_EQ(list().size(), 2u);
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}})));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"default", false}, {"work", true}}))) << Engine().LastErrorText;
    EXPECT_FALSE(fs::exists(env->host(f1)));
    EXPECT_EQ(folderFiles(f2), kWork);
    // The rewritten list names only the restored work profile.
    EXPECT_EQ(list(), Strings{"work"});
    EXPECT_EQ(mozilla::MozillaProfileDirs(), Strings{f2});
}

TEST_F(Mozilla, DirectRestoreGoesToTheCurrentUsersFolderAndKeepsTheCurrentProfilesListed) {
    ASSERT_EQ(list().size(), 2u);
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}})));
    // Another machine: the user is ann, with a profile made since the backup.
    freshPrefixWith(archiveBytes());
    const std::string annData = "C:\\users\\ann\\AppData\\Roaming";
    // The fresh prefix's AppData now points at Ann's folder, which already holds a profile list
    // naming "newer".
    env->prefix.addUserReg(ktest::hiveSection("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                              {ktest::hiveString("AppData", annData)}));
    const std::string newer = annData + "\\Mozilla\\Profiles\\newer\\n3.slt";
    writeFiles(newer, kWork);
    ktest::writeHostFile(env->host(annData + "\\Mozilla\\registry.dat"), profileRegistry({{"newer", newer}}, "newer"));

    EXPECT_FALSE(restore(ktest::rows({{"default", true}, {"work", false}}))) << Engine().LastErrorText;
    // The restored profile keeps its path below Mozilla, but under the current AppData.
    const std::string restored = annData + "\\Mozilla\\Profiles\\default\\p1.slt";
    EXPECT_EQ(folderFiles(restored), withoutCookies(kDefault));
    EXPECT_FALSE(fs::exists(env->host(a + "\\Mozilla")));  // nothing in the backed-up machine's folder
    // The existing profile stays first, and the restored one is appended after it.
    EXPECT_EQ(list(), (Strings{"newer", "default"}));
    EXPECT_EQ(mozilla::MozillaProfileDirs(), (Strings{newer, restored}));
}

TEST_F(Mozilla, ARestoreWithoutATickedProfileLeavesTheProfileListAlone) {
    ASSERT_EQ(list().size(), 2u);
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}})));
    // The list now names work alone, and its bytes are kept for comparison.
    setProfiles({f2});
    const std::string before = listText;
    // With no ticked profile, the list file is not rewritten.
    EXPECT_FALSE(restore(ktest::rows({{"default", false}, {"work", false}}))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::readHostFile(env->host(a + "\\Mozilla\\registry.dat")), before);
    // Restoring a profile adds it to the list and keeps the one listed.
    EXPECT_FALSE(restore(ktest::rows({{"default", true}, {"work", false}}))) << Engine().LastErrorText;
    // default is appended after the work profile already listed.
    EXPECT_EQ(list(), (Strings{"work", "default"}));
    // Restoring them again replaces their entries in place rather than adding others.
    EXPECT_FALSE(restore(ktest::rows({{"default", true}, {"work", true}}))) << Engine().LastErrorText;
    EXPECT_EQ(list(), (Strings{"work", "default"}));
    EXPECT_EQ(mozilla::MozillaProfileDirs(), (Strings{f2, f1}));
}

TEST_F(Mozilla, ARestoredProfileTakesThePlaceOfTheFirstOfItsNameOrFolderAndTheOthersGo) {
    ASSERT_EQ(list().size(), 2u);
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}})));
    // Names and folders compare without regard to case.
    std::string upper = f2;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Five listed profiles: "Default" matches default's name, "x" holds work's folder in upper
    // case, a second "default" and "z" at f1 match default again, and "y" matches neither.
    ktest::writeHostFile(
        env->host(a + "\\Mozilla\\registry.dat"),
        profileRegistry(
            {{"Default", "C:\\Q\\a1"}, {"x", upper}, {"default", "C:\\Q\\a2"}, {"y", "C:\\Q\\y"}, {"z", f1}}, "y"));
    EXPECT_FALSE(restore(ktest::rows({{"default", true}, {"work", true}}))) << Engine().LastErrorText;
    // default takes the first matching place, that of "Default", and work takes that of "x". The
    // later matches are removed, and "y" stays, named "Q" after the folder C:\Q.
    EXPECT_EQ(list(), (Strings{"default", "work", "Q"}));  // named by the folder that holds each
    EXPECT_EQ(mozilla::MozillaProfileDirs(), (Strings{f1, f2, "C:\\Q\\y"}));
}

TEST_F(Mozilla, AProfileFolderWithEightBitCharactersIsReadAndWrittenInTheAnsiCodePage) {
    const std::string folder = a + "\\Mozilla\\Profiles\\J\xC3\xBCrgen\\j1.slt";  // UTF-8 "Jürgen"
    writeFiles(folder, kWork);
    listText = profileRegistry({{"J\xFCrgen", a + "\\Mozilla\\Profiles\\J\xFCrgen\\j1.slt"}});  // Windows-1252
    ktest::writeHostFile(env->host(a + "\\Mozilla\\registry.dat"), listText);
    // Listing turns the file's ANSI name into UTF-8.
    ASSERT_EQ(list(), Strings{"J\xC3\xBCrgen"});
    ASSERT_FALSE(backup(ktest::rows({{"J\xC3\xBCrgen", true}}))) << Engine().LastErrorText;
    // Archive names carry the UTF-8 form.
    EXPECT_TRUE(ktest::archiveNameSet(kArchive).count("J\xC3\xBCrgen\\j1.slt\\Mail\\Local Folders\\Inbox"));

    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"J\xC3\xBCrgen", true}}))) << Engine().LastErrorText;
    EXPECT_EQ(folderFiles(folder), kWork);
    const std::string written = ktest::readHostFile(env->host(a + "\\Mozilla\\registry.dat"));
    // The rewritten list holds the folder in ANSI code page bytes.
    EXPECT_NE(written.find("\\J\xFCrgen\\j1.slt"), std::string::npos);  // as the client writes it
    EXPECT_EQ(list(), Strings{"J\xC3\xBCrgen"});

    // A prefix whose ANSI code page is another reads the same bytes as its own letters.
    env->prefix.addSystemReg(
        ktest::hiveSection("System\\CurrentControlSet\\Control\\Nls\\CodePage", {ktest::hiveString("ACP", "1251")}));
    // The same file bytes, listed under code page 1251.
    EXPECT_EQ(list(), Strings{"J\xD1\x8Crgen"});  // 0xFC is the soft sign there
}

TEST_F(Mozilla, AProfileKeptElsewhereComesBackToItsOwnFolder) {
    // A profile outside AppData, shown as "ann" after the folder that holds it.
    const std::string custom = "C:\\Mail Profiles\\ann\\q9.slt";
    writeFiles(custom, kWork);
    setProfiles({custom});
    ASSERT_EQ(list(), (Strings{"ann"}));
    EXPECT_FALSE(backup(ktest::rows({{"ann", true}}))) << Engine().LastErrorText;
    // It is stored under its name and leaf folder like any other profile.
    EXPECT_TRUE(ktest::archiveNameSet(kArchive).count("ann\\q9.slt\\Mail\\Local Folders\\Inbox"));

    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"ann", true}}))) << Engine().LastErrorText;
    // It is restored to the absolute folder it came from.
    EXPECT_EQ(folderFiles(custom), kWork);
}

TEST_F(Mozilla, RestoreToAFolderPutsTheProfilesBelowProfiles) {
    ASSERT_EQ(list().size(), 2u);
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}})));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restoreTo("C:\\Out\\", ktest::rows({{"default", true}, {"work", false}}))) << Engine().LastErrorText;
    Files expected;
    for (const auto& [name, content] : withoutCookies(kDefault))
        expected["Profiles/default/p1.slt/" + name] = content;
    // The backup's registry.dat is written beside them unchanged.
    expected["registry.dat"] = listText;
    EXPECT_EQ(folderFiles("C:\\Out"), expected);
    // The machine's own profile folder and list are left alone.
    EXPECT_FALSE(fs::exists(env->host(f1)));
    EXPECT_FALSE(fs::exists(env->host(a + "\\Mozilla\\registry.dat")));

    // No identity rows: nothing at all.
    fs::remove_all(env->host("C:\\Out"));
    // With an empty row list the job succeeds and writes nothing.
    EXPECT_FALSE(restoreTo("C:\\Out\\", {}));
    EXPECT_TRUE(folderFiles("C:\\Out").empty());
}

TEST_F(Mozilla, AProfileThatCannotBeStoredFailsTheBackupWithAText) {
    struct Case {
        const char* what;
        Strings dirs;
        TSelectedArray rows;
        Strings identities;  // [Identities] of the backup
        Strings folders;     // [Directory]
    };
    const std::string gone = a + "\\Mozilla\\Profiles\\gone\\g1.slt";
    // twin's holding folder is also "default", which gives two profiles of that name.
    const std::string twin = a + "\\Mozilla\\Profiles\\other\\default\\t1";  // also shown as "default"
    writeFiles(twin, kWork);
    // The cases are: a listed folder that does not exist, a folder text with no backslash (shown
    // as an empty name), a ticked row with no profile behind it, and the same name twice, with f1
    // as the first default.
    const Case cases[] = {
        {"missing folder", {gone, f2}, ktest::rows({{"gone", true}, {"work", true}}), {"work"}, {f2}},
        {"no backslash", {"p1", f2}, ktest::rows({{"", true}, {"work", true}}), {"work"}, {f2}},
        {"row beyond the list", {f2}, ktest::rows({{"work", true}, {"extra", true}}), {"work"}, {f2}},
        {"same name twice",
         {f2, f1, twin},
         ktest::rows({{"work", true}, {"default", true}, {"default", true}}),
         {"work", "default"},
         {f2, f1}},
    };
    for (const Case& c : cases) {
        setProfiles(c.dirs);
        // Relists so that the rows line up with the new profile list.
        list();
        fs::remove(env->host(kArchive));  // a failed backup replaces no older one
        // Each case fails with a text, yet the work profile and registry.dat are still stored.
        EXPECT_TRUE(backup(c.rows)) << c.what;
        EXPECT_NE(Engine().LastErrorText, "") << c.what;
        const Names got = ktest::archiveNameSet(kArchive);
        EXPECT_TRUE(got.count("work\\k2.slt\\Mail\\Local Folders\\Inbox")) << c.what;
        EXPECT_TRUE(got.count("registry.dat")) << c.what;
        // A refused profile leaves no trace: neither its name nor a folder line.
        EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), c.identities) << c.what;
        EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), c.folders) << c.what;
    }
    // The first of the two "default" profiles is the one stored.
    EXPECT_TRUE(ktest::archiveNameSet(kArchive).count("default\\p1.slt\\Mail\\Local Folders\\Inbox"));
    EXPECT_FALSE(ktest::archiveNameSet(kArchive).count("other\\default\\t1\\Mail\\Local Folders\\Inbox"));

    // Its restore brings back the first one only, and nothing where the second one was.
    freshPrefixWith(archiveBytes());
    // Restores the archive left by the last case.
    EXPECT_FALSE(restore(ktest::rows({{"work", true}, {"default", true}}))) << Engine().LastErrorText;
    EXPECT_EQ(folderFiles(f1), withoutCookies(kDefault));
    // twin was never stored, so nothing is written there.
    EXPECT_FALSE(fs::exists(env->host(twin)));
    EXPECT_EQ(list(), (Strings{"work", "default"}));
}

TEST_F(Mozilla, BadNamesAndFoldersFromABackupWriteNothingOutside) {
    // The identities are "..", "eve" and "default". The Directory lines are f1, a path climbing
    // out of C:, and f1 again.
    const std::string info =
        "[Backup]\r\nEmailClient=Netscape\r\n[Identities]\r\nItem1=..\r\nItem2=eve\r\nItem3=default\r\n"
        "[Directory]\r\nDir1=" +
        f1 + "\r\nDir2=C:\\..\\Evil\\e1\r\nDir3=" + f1 + "\r\n";
    // default's directory.ini lists a ".." path beside its real Mail folder, and eve's lists only
    // a climbing path.
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", info},
                    {"eve/prefs.js", "evil"},
                    {"eve/directory.ini", "[Directory]\r\nDir1=..\\..\\..\r\n"},
                    {"default/directory.ini", "[Directory]\r\nDir1=..\\..\\Evil\r\nDir2=default\\p1.slt\\Mail\r\n"},
                    {"default/prefs.js", kNewPrefs},
                    {"default/p1.slt/Mail/Local Folders/Inbox", "new inbox"}});
    // The restore fails, but default's files from the archive still reach f1.
    EXPECT_TRUE(restore(ktest::rows({{"..", true}, {"eve", true}, {"default", true}})));
    EXPECT_EQ(folderFiles(f1).at("prefs.js"), kNewPrefs);
    EXPECT_EQ(folderFiles(f1).at("Mail/Local Folders/Inbox"), "new inbox");
    EXPECT_FALSE(fs::exists(env->host("C:\\Evil")));
    EXPECT_FALSE(fs::exists(env->host(a + "\\Mozilla\\Evil")));

    // A restore to a folder keeps each profile below Profiles.
    EXPECT_TRUE(restoreTo("C:\\Out\\", ktest::rows({{"..", true}, {"eve", true}, {"default", true}})));
    const Files out = folderFiles("C:\\Out");
    EXPECT_EQ(out.at("Profiles/default/p1.slt/Mail/Local Folders/Inbox"), "new inbox");
    EXPECT_EQ(out.at("Profiles/default/p1.slt/prefs.js"), kNewPrefs);
    EXPECT_EQ(out.at("Profiles/eve/prefs.js"), "evil");  // an unusable folder: below the profile's name
    EXPECT_FALSE(fs::exists(env->host("C:\\prefs.js")));
}

TEST_F(Mozilla, AnotherClientsBackupOrAMissingFolderListFailsTheRestore) {
    // This backup names the other client, so none of it is used.
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", "[Backup]\r\nEmailClient=Netscape4\r\n[Directory]\r\nDir1=" + f1 + "\r\n"},
                    {"default/prefs.js", "foreign"},
                    {"registry.dat", "foreign"}});
    EXPECT_TRUE(restore(ktest::rows({{"default", true}})));
    EXPECT_EQ(folderFiles(f1).at("prefs.js"), kDefault.at("prefs.js"));
    // The machine's profile list keeps its own bytes, and the folder restore writes nothing.
    EXPECT_EQ(ktest::readHostFile(env->host(a + "\\Mozilla\\registry.dat")), listText);
    EXPECT_TRUE(restoreTo("C:\\Out\\", ktest::rows({{"default", true}})));
    EXPECT_TRUE(folderFiles("C:\\Out").empty());

    // No folder list: the profile files still come back, and the job fails (a list left in the
    // work folder by an earlier run is not read).
    ktest::writeHostFile(env->host(env->workDir() + "\\default\\" + DirectoryFile),
                         "[Directory]\r\nDir1=default\\p1.slt\\Mail\\Local Folders\r\n");
    // An archive without default's directory.ini.
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", "[Backup]\r\nEmailClient=Netscape\r\n[Directory]\r\nDir1=" + f1 + "\r\n"},
                    {"default/prefs.js", kNewPrefs},
                    {"default/p1.slt/Mail/Local Folders/Inbox", "new inbox"}});
    // The job fails, prefs.js is restored, and the Mail inbox keeps its old content.
    EXPECT_TRUE(restore(ktest::rows({{"default", true}})));
    EXPECT_NE(Engine().LastErrorText, "");
    EXPECT_EQ(folderFiles(f1).at("prefs.js"), kNewPrefs);
    EXPECT_EQ(folderFiles(f1).at("Mail/Local Folders/Inbox"), kDefault.at("Mail/Local Folders/Inbox"));
}

TEST_F(Mozilla, AFailedBackupLeavesAnOlderBackupWhole) {
    list();
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}})));
    const std::string older = archiveBytes();
    // Removing work's folder and relisting makes the second backup fail on the missing folder.
    fs::remove_all(env->host(f2));
    list();
    EXPECT_TRUE(backup(ktest::rows({{"default", true}, {"work", true}})));
    EXPECT_NE(Engine().LastErrorText, "");
    // The archive still holds the older backup byte for byte.
    EXPECT_EQ(archiveBytes(), older);
}
