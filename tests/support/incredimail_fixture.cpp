/*
 * Builds IncrediMail registry text and files into a fixture prefix from an ImInstall description.
 * defaultImInstall supplies four identities: one with IsValid 1, one with IsValid 0, and two with
 * no IsValid value, one of them without a name. imIdentityHive turns one identity into key
 * sections. buildIncrediMail places those keys in the user or machine hive and writes each
 * identity's files and the stationery. buildEmptyIncrediMail lays down only the root keys and
 * empty folders.
 */
#include "tests/support/incredimail_fixture.h"

#include "platform/strutil.h"
#include "tests/support/oe_fixture.h"

namespace ktest {

ImInstall defaultImInstall(bool perUser) {
    ImInstall in;
    in.perUser = perUser;
    in.applicationPath = perUser ? "C:\\IM\\User" : "C:\\IM\\Machine";
    // Per user, the stationery sits in its own folder; per machine, it is the application folder
    // itself.
    in.stationeryFolder = perUser ? "C:\\IM\\Common" : in.applicationPath;
    ImIdentity main{"{A1000000-0000-0000-0000-000000000001}",
                    "Main",
                    1,
                    {{"Message Store\\Inbox.imm", std::string("IMM\x00\x01", 5) + "inbox"},
                     {"Message Store\\Inbox.imh", "header"},
                     {"Message Store\\Attachments\\pic.jpg", std::string("\xff\xd8\xff", 3)},
                     {"AddressBook\\Contacts.db", "ann@example.org"},
                     {"RuleOrder.dat", "1,2"}}};
    ImIdentity old{"{B2000000-0000-0000-0000-000000000002}", "Old", 0, {{"Message Store\\Old.imm", "old"}}};
    // An empty name still writes an empty Identity value, and its account e-mail becomes
    // "@example.org".
    ImIdentity unnamed{"{C3000000-0000-0000-0000-000000000003}",
                       "",
                       -1,
                       {{"Message Store\\Inbox.imm", "unnamed inbox"}, {"AddressBook\\x.db", "unnamed book"}}};
    // A 4000-byte inbox gives one file much larger than the rest.
    ImIdentity work{"{D4000000-0000-0000-0000-000000000004}",
                    "Work",
                    -1,
                    {{"Message Store\\Inbox.imm", std::string(4000, 'w')}, {"AddressBook\\wab.db", "bob@example.org"}}};
    in.identities = {main, old, unnamed, work};
    in.stationery = {{"Animation\\a.gif", std::string("GIF89a\0\1", 8)},
                     {"Letter\\l.htm", "<html>letter</html>"},
                     {"Image\\i.png", "\x89PNG"}};
    return in;
}

std::string imIdentityHive(const ImIdentity& id) {
    const std::string key = "Software\\IncrediMail\\Identities\\" + id.id;
    std::vector<std::string> values = {hiveString("Identity", id.name), "\"Flags\"=hex:01,ab"};
    // IsValid is written only for values 0 and up, so -1 leaves the key without an IsValid value.
    if (id.isValid >= 0)
        values.push_back(hiveDword("IsValid", static_cast<unsigned>(id.isValid)));
    std::string s = hiveSection(key, values);
    // Each identity also gets an account, a rule and a Settings subkey, so its key has a subtree
    // of three branches.
    s += hiveSection(key + "\\accounts\\0001", {hiveString("Email", id.name + "@example.org"), hiveDword("Port", 110)});
    s += hiveSection(key + "\\rules\\r1", {hiveString("Name", "Rule of " + id.name)});
    s += hiveSection(key + "\\Settings", {hiveDword("Skin", 3)});
    return s;
}

namespace {

std::string mainHive(const ImInstall& in) {
    return hiveSection("Software\\IncrediMail", {hiveString("ApplicationPath", in.applicationPath)});
}

}  // namespace

void buildEmptyIncrediMail(FixturePrefix& prefix, const ImInstall& in) {
    prefix.addUserReg(mainHive(in));
    // The machine hive gets CommonDataPath for the stationery folder, as a per-user install does.
    prefix.addSystemReg(hiveSection("Software\\IncrediMail", {hiveString("CommonDataPath", in.stationeryFolder)}));
    prefix.makeDir(in.identitiesFolder());
    prefix.makeDir(in.stationeryFolder);
}

void buildIncrediMail(FixturePrefix& prefix, const ImInstall& in) {
    std::string hive = mainHive(in);
    for (const ImIdentity& id : in.identities)
        hive += imIdentityHive(id);
    hive += hiveSection("Software\\IncrediMail\\content\\Letters", {hiveString("Default", "Letter\\l.htm")});
    // Per user, the keys go to the user hive and CommonDataPath to the machine hive. Per machine,
    // all keys, including the content key, go to the machine hive and no CommonDataPath is
    // written.
    if (in.perUser) {
        prefix.addUserReg(hive);
        prefix.addSystemReg(hiveSection("Software\\IncrediMail", {hiveString("CommonDataPath", in.stationeryFolder)}));
    } else if (in.wow64) {
        std::string moved;
        for (const std::string& line : plat::split(hive, '\n')) {
            std::string l = line;
            // Key lines begin with the escaped prefix [Software\\, which is eleven characters
            // long, so inserting at 11 turns [Software\\IncrediMail] into
            // [Software\\Wow6432Node\\IncrediMail]. Value lines are copied unchanged.
            if (l.rfind("[Software\\\\", 0) == 0)
                l.insert(11, "Wow6432Node\\\\");
            moved += l + "\n";
        }
        prefix.addSystemReg(moved);
    } else {
        prefix.addSystemReg(hive);
    }
    // Files land in a subfolder named by the identity's key name, e.g.
    // C:\IM\User\Identities\{A1000000-0000-0000-0000-000000000001}\Message Store\Inbox.imm.
    for (const ImIdentity& id : in.identities)
        for (const auto& [path, content] : id.files)
            prefix.writeFile(in.identitiesFolder() + "\\" + id.id + "\\" + path, content);
    for (const auto& [path, content] : in.stationery)
        prefix.writeFile(in.stationeryFolder + "\\" + path, content);
}

}  // namespace ktest
