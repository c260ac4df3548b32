/*
 * Sets up a small Outlook installation for tests. defaultOutlookInstall fills an OutlookInstall
 * with profile store entries and file contents, and buildOutlook turns it into user hive sections
 * through the hive helpers and writes each listed file into the prefix. snapshotKeys reads chosen
 * keys back through dumpRegKey, so a test can compare the registry before and after.
 */
#include "tests/support/outlook_fixture.h"

#include "platform/registry.h"
#include "tests/support/oe_fixture.h"

namespace ktest {

std::string outlookProfilesKey(bool ntForm) {
    return ntForm ? "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles"
                  : "Software\\Microsoft\\Windows Messaging Subsystem\\Profiles";
}

OutlookInstall defaultOutlookInstall(const std::string& appData, const std::string& localAppData) {
    OutlookInstall in;
    in.appData = appData;
    in.localAppData = localAppData;
    in.signaturesFolder = appData + "\\Microsoft\\Signatures";
    // appData and localAppData must already be set here, since localOutlookFolder and
    // outlookFolder derive from them; the first store has an empty path.
    in.stores = {
        {"0a0d020000000000c000000000000046", ""}, {"s1", "C:\\Mail\\A\\archive.pst"},
        {"s2", "C:\\Mail\\A\\old.pst"},           {"s3", "C:\\Mail\\B\\work.pst"},
        {"s4", "C:\\Mail\\A\\third.pst"},         {"s5", in.localOutlookFolder() + "\\Outlook.pst"},
    };
    // Each non-empty store path has a file here; the explicit length keeps the zero byte of the
    // first content, where a plain literal would stop.
    in.files = {
        {"C:\\Mail\\A\\archive.pst", std::string("!BDN\x00\x01", 6) + "archive"},
        {"C:\\Mail\\A\\old.pst", "old mail"},
        {"C:\\Mail\\A\\third.pst", std::string(5000, 't')},
        {"C:\\Mail\\B\\work.pst", "work mail"},
        {in.localOutlookFolder() + "\\Outlook.pst", std::string("!BDN\xff", 5) + "main store"},
        {in.localOutlookFolder() + "\\Outlook.ost", "offline"},
        {in.outlookFolder() + "\\Outlook.NK2", std::string("\x0d\xf0\xad\xba", 4)},
        {in.outlookFolder() + "\\extend.dat", "extensions"},
        {in.signaturesFolder + "\\Work.htm", "<p>Regards</p>"},
        {in.signaturesFolder + "\\Work.txt", "Regards"},
    };
    return in;
}

void buildOutlook(FixturePrefix& prefix, const OutlookInstall& in) {
    // With the defaults (ntForm true, profile "Outlook") this is Software\Microsoft\Windows
    // NT\CurrentVersion\Windows Messaging Subsystem\Profiles\Outlook.
    const std::string profile = outlookProfilesKey(in.ntForm) + "\\" + in.profile;
    std::string user;
    user += hiveSection(profile, {hiveString("Default Profile", in.profile)});
    // Every store becomes a profile subkey with the same two fixed values; the "001e6700" path
    // value is added only for a non-empty path, so the first entry gets none.
    for (const auto& [sub, store] : in.stores) {
        std::vector<std::string> values = {"\"01023d00\"=hex:98,51,12,00", hiveDword("00036601", 4)};
        if (!store.empty())
            values.push_back(hiveString("001e6700", store));
        user += hiveSection(profile + "\\" + sub, values);
    }
    user += hiveSection("Software\\Microsoft\\Office\\11.0\\Outlook", {hiveDword("MachineSettingsCreated", 1)});
    user += hiveSection("Software\\Microsoft\\Office\\11.0\\Outlook\\Preferences",
                        {hiveString("Signature", "Work"), hiveDword("PreviewPane", 0)});
    user += hiveSection("Program\\Microsoft\\Office\\Outlook", {hiveString("Mode", "Corporate")});
    user += hiveSection("Software\\Microsoft\\Office\\Outlook\\OMI Account Manager\\Accounts\\00000001",
                        {hiveString("Account Name", "pop.example.org"), hiveDword("POP3 Port", 110)});
    user += hiveSection("Software\\Microsoft\\Office\\10.0\\Common\\General", {hiveString("Signatures", "Signatures")});
    prefix.addUserReg(user);
    for (const auto& [path, content] : in.files)
        prefix.writeFile(path, content);
}

// dumpRegKey takes a key path with a leading backslash, which the keys given here lack; all keys
// land in one snapshot.
RegSnapshot snapshotKeys(bool localMachine, const std::vector<std::string>& keys) {
    RegSnapshot s;
    for (const std::string& key : keys)
        dumpRegKey(localMachine ? plat::RegRoot::LocalMachine : plat::RegRoot::CurrentUser, "\\" + key, s);
    return s;
}

}  // namespace ktest
