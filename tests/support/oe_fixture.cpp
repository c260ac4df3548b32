/*
 * Writes Wine hive text for tests and builds a small Outlook Express setup from it. The hive
 * helpers escape names and text, format string, expandable-string and dword value lines, and
 * format whole key sections, which FixturePrefix::addUserReg and addSystemReg merge into the
 * prefix. defaultOeInstall describes two identities, one whose store path goes through
 * %UserProfile% and one at a fixed folder, plus an address book and stationery. oeIdentityHive and
 * buildOutlookExpress turn that into keys in both hives and files on disk.
 */
#include "tests/support/oe_fixture.h"

#include <cstdio>

namespace ktest {

// Puts a backslash before each backslash and quote: a\b"c becomes a\\b\"c.
std::string hiveEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

std::string hiveSection(const std::string& keyPath, const std::vector<std::string>& valueLines) {
    // The leading newline keeps concatenated sections apart. Every key line carries the same fixed
    // time stamp, so the hive text never depends on when the test ran.
    std::string s = "\n[" + hiveEscape(keyPath) + "] 1700000000\n";
    for (const std::string& line : valueLines)
        s += line + "\n";
    return s;
}

std::string hiveString(const std::string& name, const std::string& text) {
    // An empty name writes @, the hive form of a key's default value.
    return (name.empty() ? std::string("@") : "\"" + hiveEscape(name) + "\"") + "=\"" + hiveEscape(text) + "\"";
}

std::string hiveExpandString(const std::string& name, const std::string& text) {
    // str(2) tags the text with type 2, the registry's REG_EXPAND_SZ.
    return "\"" + hiveEscape(name) + "\"=str(2):\"" + hiveEscape(text) + "\"";
}

std::string hiveDword(const std::string& name, unsigned value) {
    char buf[16];
    // Eight lower-case hex digits: 110 gives dword:0000006e.
    std::snprintf(buf, sizeof buf, "%08x", value);
    return "\"" + hiveEscape(name) + "\"=dword:" + buf;
}

namespace {

std::string upToBackslash(const std::string& s, int nth) {
    size_t pos = 0;
    for (int i = 0; i < nth; ++i) {
        pos = s.find('\\', pos == 0 && i == 0 ? 0 : pos + 1);
        if (pos == std::string::npos)
            return s;
    }
    return s.substr(0, pos);
}

}  // namespace

OeInstall defaultOeInstall(const std::string& appData) {
    OeInstall in;
    in.appData = appData;
    in.userProfile = upToBackslash(appData, 3);
    OeIdentity main;
    main.guid = "{1C2D3E4F-0000-4000-8000-00000000A001}";
    main.name = "Main Identity";
    // storeRoot is the registry text with %UserProfile% left in; storeFolder is the same place
    // spelled out on the host side, where the files are written.
    main.storeRoot =
        "%UserProfile%\\Local Settings\\Application Data\\Identities\\" + main.guid + "\\Microsoft\\Outlook Express\\";
    main.storeFolder = in.userProfile + "\\Local Settings\\Application Data\\Identities\\" + main.guid +
                       "\\Microsoft\\Outlook Express";
    main.storeFiles = {{"Inbox.dbx", std::string("\xCF\xAD\x12\xFE", 4) + "inbox of main"},
                       {"Sent Items.dbx", "sent by main"},
                       {"Folders.dbx", std::string(3000, 'f')}};
    OeIdentity work;
    work.guid = "{1C2D3E4F-0000-4000-8000-00000000B002}";
    work.name = "Work";
    // Work's store is a fixed folder, so its registry text and its file folder are the same.
    work.storeRoot = "C:\\Mail\\Work Store";
    work.storeFolder = "C:\\Mail\\Work Store";
    // Drafts.dbx starts with a NUL byte, so any copy that stops at a NUL would lose its content.
    work.storeFiles = {{"Inbox.dbx", "inbox of work"}, {"Drafts.dbx", std::string(1, '\0') + "drafts"}};
    in.identities = {main, work};
    in.wabFile = appData + "\\Microsoft\\Address Book\\main.wab";
    in.wabContent = std::string("WAB\x01\x02", 5) + "contacts";
    in.stationeryFolder = "C:\\Program Files\\Common Files\\Microsoft Shared\\Stationery";
    in.stationeryFiles = {{"Ivy.htm", "<html>ivy</html>"}, {"Ivy.gif", std::string("GIF89a\0\1", 8)}};
    return in;
}

std::string oeIdentityHive(const OeIdentity& id) {
    // Identity keys live under identities\<guid> in the user hive, with the Outlook Express
    // settings, rules, signatures, blocked senders and one mail account below them.
    const std::string ident = "identities\\" + id.guid;
    const std::string o5 = ident + "\\Software\\Microsoft\\Outlook Express\\5.0";
    std::string s;
    s += hiveSection(
        ident, {hiveString("Username", id.name), hiveString("User ID", id.guid), hiveDword("Identity Ordinal", 1)});
    // Store Root is written as an expandable string holding storeRoot as given.
    s += hiveSection(o5, {hiveExpandString("Store Root", id.storeRoot), hiveDword("Show Tips", 0)});
    s += hiveSection(o5 + "\\Mail", {hiveDword("Show Status", 1), hiveString("Last Folder", "Inbox")});
    s += hiveSection(o5 + "\\Columns", {"\"Inbox\"=hex:01,02,ab,ff"});
    s += hiveSection(o5 + "\\Signatures", {hiveString("Default Signature", "00000000")});
    s += hiveSection(o5 + "\\Signatures\\00000000", {hiveString("name", "Signature #1"),
                                                     hiveString("text", "Regards, " + id.name), hiveDword("type", 1)});
    s += hiveSection(o5 + "\\Rules\\Mail", {hiveString("Order", "000")});
    s += hiveSection(o5 + "\\Rules\\Mail\\000", {hiveString("Name", "Move news of " + id.name)});
    s += hiveSection(o5 + "\\Block Senders\\Mail\\Criteria\\0",
                     {hiveString("Value", "spam@example.org"), hiveDword("Flags", 2)});
    s += hiveSection(ident + "\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001",
                     {hiveString("Account Name", id.name + " POP"), hiveString("POP3 Server", "pop.example.org"),
                      hiveDword("POP3 Port", 110)});
    return s;
}

void buildOutlookExpress(FixturePrefix& prefix, const OeInstall& install) {
    std::string user;
    for (const OeIdentity& id : install.identities)
        user += oeIdentityHive(id);
    // A directory account and the WAB keys sit outside any identity, at the root of the user hive
    // text.
    user += hiveSection("Software\\Microsoft\\Internet Account Manager\\Accounts\\00000009",
                        {hiveString("Account Name", "Directory"), hiveString("LDAP Server", "ldap.example.org")});
    user += hiveSection("Software\\Microsoft\\WAB", {hiveDword("FirstRun", 0)});
    // The empty value name makes the address book path the key's default value.
    user += hiveSection("Software\\Microsoft\\WAB\\WAB4\\Wab File Name", {hiveString("", install.wabFile)});
    prefix.addUserReg(user);
    // The machine hive names the stationery folder through %ProgramFiles%, while the files are
    // written to the spelled-out stationeryFolder.
    prefix.addSystemReg(hiveSection(
        "Software\\Microsoft\\Shared Tools\\Stationery",
        {hiveExpandString("Stationery Folder", "%ProgramFiles%\\Common Files\\Microsoft Shared\\Stationery")}));
    // Store files go to each identity's host-side storeFolder, not to the registry's storeRoot
    // text.
    for (const OeIdentity& id : install.identities)
        for (const auto& [name, content] : id.storeFiles)
            prefix.writeFile(id.storeFolder + "\\" + name, content);
    prefix.writeFile(install.wabFile, install.wabContent);
    for (const auto& [name, content] : install.stationeryFiles)
        prefix.writeFile(install.stationeryFolder + "\\" + name, content);
}

}  // namespace ktest
