/*
 * Checks the client catalogue against a fixed table, and tests the registry probes that find
 * installed mail clients. For each client code the table gives the tag, the item names and whether
 * items are ticked one by one, and the tag must map back to the code. Family codes and unknown
 * codes yield empty answers. The probe tests build a FixturePrefix holding user and system hive
 * sections, and sometimes a file, then ask for installed versions, the default client or whether a
 * client is installed. ListClientContents is checked with one client's routines removed from the
 * shared routine table, which is restored afterwards.
 */
#include <gtest/gtest.h>

#include "engine/Catalogue.h"
#include "engine/clients/Clients.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
using ktest::hiveSection;
using ktest::hiveString;

namespace {

using Items = std::vector<std::string>;

// One expected catalogue entry: the numeric code, the exact tag, the item names in order and the
// ItemsOneByOne answer.
struct CatalogueRow {
    TClientCode code;
    const char* tag;
    Items items;
    bool oneByOne;
};

const Items kPoco = {"Accounts Settings", "Mail Folders", "Filters", "Signatures", "Address Book", "Scripts"};
const Items kOpera = {"Accounts Settings", "Mail Folders", "Filters", "Signatures", "Address Book"};
const Items kNetscape = {"Accounts Settings", "Mail Folders", "Filters", "Address Book"};

// Some codes share an item list: the three Poco codes use kPoco, the two Opera codes use kOpera
// and the two Netscape codes use kNetscape.
const CatalogueRow kCatalogue[] = {
    {1,
     "OutlookExpress",
     {"Accounts Settings", "Mail Folders", "Signatures", "Message Rules", "Address Book", "Stationery"},
     true},
    {2,
     "Outlook",
     {"Accounts Settings", "Mail Folders", "Personal Store", "Message Rules", "Address Book", "Signatures"},
     false},
    {3, "Eudora", {"Accounts Settings", "Mail Folders", "Filters", "Signatures", "Address Book"}, true},
    {4, "IncrediMail", {"Accounts Settings", "Mail Folders", "Message Rules", "Address Book", "Stationery"}, true},
    {5, "PegasusMail", {"Accounts Settings", "Mail Folders", "Signatures", "Address Book"}, false},
    {6, "TheBat", {"Accounts Settings", "Mail Folders", "Filters", "Address Book"}, true},
    {72, "PocoMail2", kPoco, true},
    {73, "PocoMail3", kPoco, true},
    {720, "PocoMail20", kPoco, true},
    {86, "Opera", kOpera, true},
    {87, "Opera7", kOpera, false},
    {94, "Netscape4", kNetscape, false},
    {967, "Netscape", kNetscape, false},
    {10, "Favorites", {"Favorites"}, true},
};

}  // namespace

TEST(Catalogue, EveryClientHasItsTagItemsAndTickRule) {
    for (const CatalogueRow& row : kCatalogue) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ClientTag(row.code), row.tag);
        EXPECT_EQ(ClientItems(row.code), row.items);
        EXPECT_EQ(ItemsOneByOne(row.code), row.oneByOne);
        // ClientCodeFromTag must invert ClientTag for every row.
        EXPECT_EQ(ClientCodeFromTag(row.tag), row.code);
    }
}

TEST(Catalogue, FamiliesAndUnknownCodesAreNoClient) {
    // 7, 8 and 9 are family codes, and the rest are unused numbers or out of range, like -1. None
    // of them has a tag or items.
    for (TClientCode code : {0, 7, 8, 9, 11, 71, 100, 968, -1}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ClientTag(code), "");
        EXPECT_TRUE(ClientItems(code).empty());
        EXPECT_FALSE(ItemsOneByOne(code));
    }
    // Families are still recognised as such, unlike a client code (1) or a version code (72).
    EXPECT_TRUE(IsFamilyCode(7) && IsFamilyCode(8) && IsFamilyCode(9));
    EXPECT_FALSE(IsFamilyCode(1) || IsFamilyCode(72));
}

TEST(Catalogue, TagsCompareExactlyWithCase) {
    // Only the exact tag matches: changed case, an added space, an empty tag or an unlisted one
    // all give 0.
    for (const char* tag : {"outlookexpress", "OUTLOOKEXPRESS", "Opera 7", " Opera", "", "Netscape6"})
        EXPECT_EQ(ClientCodeFromTag(tag), 0) << tag;
}

TEST(Catalogue, ListClientContentsOfNoClientOrUnbuiltClientAppendsNothing) {
    ktest::FixturePrefix prefix;
    // Code 3 stands for a client whose module is not built: its entry is taken out for the test.
    const std::vector<ClientRoutines> saved = ClientRoutineTable();
    std::erase_if(ClientRoutineTable(), [](const ClientRoutines& r) { return r.code == ClientEudora; });
    // After the erase, 3 has no routines; the other codes never had any.
    for (TClientCode code : {0, 7, 8, 9, 11, 3}) {
        SCOPED_TRACE(code);
        // Each list is seeded with one entry so the checks show it is neither appended to nor
        // cleared.
        Items ids = {"kept"}, items = {"kept"};
        EXPECT_FALSE(ListClientContents(code, ids, items));
        EXPECT_EQ(ids, Items{"kept"});
        EXPECT_EQ(items, Items{"kept"});
    }
    ClientRoutineTable() = saved;
}

namespace {

// One probe scenario: the family asked for, the hive text for user and system, whether a Mozilla
// registry.dat file exists, and the expected captions and codes in order.
struct VersionCase {
    const char* what;
    TClientCode family;
    std::string userReg;
    std::string systemReg;
    bool mozillaRegistryFile;
    std::vector<std::pair<std::string, TClientCode>> expected;
};

}  // namespace

TEST(Catalogue, InstalledVersionsFollowTheProbeOrderWithoutGaps) {
    // This uninstall key counts as Poco 2.x PE only in the system hive, under its plain path or
    // under Wow6432Node. It does not count in the user's hive.
    const std::string uninstallPe = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pocomail2moe_is1";
    const VersionCase cases[] = {
        {"poco 3 and PE, no 2",
         7,
         hiveSection("Software\\Poco Systems Inc", {}),
         hiveSection(uninstallPe, {}),
         false,
         {{"3.x", 73}, {"2.x PE", 720}}},
        {"poco all three",
         7,
         hiveSection("Software\\Poco Systems Inc", {}) + hiveSection("Software\\Poco\\Mail", {}),
         hiveSection(uninstallPe, {}),
         false,
         {{"3.x", 73}, {"2.x", 72}, {"2.x PE", 720}}},
        {"poco PE key under the user is not a version", 7, hiveSection(uninstallPe, {}), "", false, {}},
        {"poco PE of a 32-bit installer in a 64-bit prefix",
         7,
         "",
         hiveSection("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pocomail2moe_is1", {}),
         false,
         {{"2.x PE", 720}}},
        {"opera 7 that left the 6 value",
         8,
         hiveSection("Software\\Opera Software",
                     {hiveString("Last CommandLine", "x"), hiveString("Last CommandLine v2", "y")}),
         "",
         false,
         {{"7.x", 87}, {"6.x", 86}}},
        {"opera key without values",
         8,
         hiveSection("Software\\Opera Software", {hiveString("Other", "1")}),
         "",
         false,
         {}},
        {"mozilla and netscape 4",
         9,
         hiveSection("Software\\Netscape\\Netscape Navigator", {}),
         "",
         true,
         {{"6.x/7.x", 967}, {"4.x", 94}}},
        {"netscape 4 only", 9, hiveSection("Software\\Netscape\\Netscape Navigator", {}), "", false, {{"4.x", 94}}},
        {"nothing installed", 9, "", "", false, {}},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh prefix per case, so no registry content or file carries over between cases.
        ktest::FixturePrefix prefix;
        if (!c.userReg.empty())
            prefix.addUserReg(c.userReg);
        if (!c.systemReg.empty())
            prefix.addSystemReg(c.systemReg);
        // The file alone, with no registry key, is what adds the 6.x/7.x Netscape entry.
        if (c.mozillaRegistryFile)
            prefix.writeFile("C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming\\Mozilla\\registry.dat", "x");
        // A hundred sentinel entries, so any write beyond the returned count would show at
        // versions[n].
        TVersionArray versions(100, TVersionEntry{"old", 555});
        const uint8_t n = GetInstalledVersions(c.family, versions);
        // Expected entries follow the probe order, for example Poco 3.x, then 2.x, then 2.x PE. A
        // version that is not found leaves no gap.
        ASSERT_EQ(n, c.expected.size());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(versions[i].Caption, c.expected[i].first);
            EXPECT_EQ(versions[i].Code, c.expected[i].second);
        }
        EXPECT_EQ(versions[n].Caption, "old");  // nothing written past the count
    }
}

TEST(Catalogue, InstalledVersionsOfOtherCodesLeaveTheArrayAlone) {
    ktest::FixturePrefix prefix;
    prefix.addUserReg(hiveSection("Software\\Poco Systems Inc", {}));
    // Client codes, version codes, 0 and Favorites are not families, so the count is 0 and the
    // array is left as it was.
    for (TClientCode code : {1, 72, 0, 10}) {
        TVersionArray versions(2, TVersionEntry{"old", 555});
        EXPECT_EQ(GetInstalledVersions(code, versions), 0);
        EXPECT_EQ(versions[0].Caption, "old");
    }
    TVersionArray empty;  // a short array grows to hold what is found
    // With the Poco Systems Inc key present, family 7 finds one version, 3.x with code 73, and the
    // empty array grows to one entry.
    EXPECT_EQ(GetInstalledVersions(7, empty), 1);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].Code, 73);
}

TEST(Catalogue, DefaultClientComparesTheWholeLowerCasedName) {
    // "MICROSOFT OUTLOOK" matching 2 shows the name is lower-cased. "The Bat! 2.0" and "The Bat"
    // giving 0 show the whole name must match, not a prefix or a part.
    const std::pair<const char*, TClientCode> cases[] = {
        {"The Bat!", 6}, {"Outlook Express", 1}, {"MICROSOFT OUTLOOK", 2}, {"Poco", 7},
        {"Netscape", 9}, {"The Bat! 2.0", 0},    {"The Bat", 0},           {"Mozilla Thunderbird", 0},
    };
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        ktest::FixturePrefix prefix;
        // The mail client name is stored as the unnamed default value of that system key.
        prefix.addSystemReg(hiveSection("Software\\Clients\\Mail", {hiveString("", name)}));
        EXPECT_EQ(GetDefaultClient(), code);
    }
    ktest::FixturePrefix bare;
    // With no such key at all, the answer is 0.
    EXPECT_EQ(GetDefaultClient(), 0);
}

TEST(Catalogue, ClientInstalledBySubkeyNameOrFallbackKeys) {
    struct Case {
        const char* what;
        std::string userReg, systemReg;
        TClientCode code;
        bool expected;
    };
    // Subkeys of Software\Clients\Mail match by part of their name, and some families also have
    // fallback keys in the user or system hive. A version code such as 72 is refused even when its
    // family's subkey exists, while code 10 counts as installed with an empty registry.
    const Case cases[] = {
        {"bat subkey", "", hiveSection("Software\\Clients\\Mail\\The Bat!", {}), 6, true},
        {"version code is no input", "", hiveSection("Software\\Clients\\Mail\\PocoMail", {}), 72, false},
        {"poco subkey", "", hiveSection("Software\\Clients\\Mail\\PocoMail", {}), 7, true},
        {"favorites always", "", "", 10, true},
        {"nothing registered", "", "", 1, false},
        {"substring match", "", hiveSection("Software\\Clients\\Mail\\Microsoft Outlook Express 6", {}), 1, true},
        {"poco fallback key", hiveSection("Software\\Poco", {}), "", 7, true},
        {"poco PE fallback under the user",
         hiveSection("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pocomail2moe_is1", {}), "", 7, true},
        {"pegasus classes key", "", hiveSection("Software\\Classes\\software\\pegasus mail", {}), 5, true},
        {"opera software key", hiveSection("Software\\Opera Software", {}), "", 8, true},
        {"no client", "", hiveSection("Software\\Clients\\Mail\\Anything", {}), 11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh prefix per case, so only that case's keys are present.
        ktest::FixturePrefix prefix;
        if (!c.userReg.empty())
            prefix.addUserReg(c.userReg);
        if (!c.systemReg.empty())
            prefix.addSystemReg(c.systemReg);
        EXPECT_EQ(IsClientInstalled(c.code), c.expected);
    }
}
