// Living beside Wine: a backup only reads the registry (Wine's hives stay byte for byte, also
// while a real wineserver runs for the prefix); a restore into a client whose settings go into
// Wine's hives is refused at once while Wine runs, before anything is extracted; restores into a
// folder go on; and the registry layer's reason reaches the job's failure text.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/paths.h"
#include "platform/strutil.h"
#include "tests/support/file_client_test.h"
#include "tests/support/file_replacements.h"
#include "tests/support/incredimail_fixture.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/outlook_fixture.h"
#include "tests/support/real_wineserver.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

const char* const kArchive = "C:\\Backups\\b.qvx";

const std::vector<TClientCode> kAllClients = {ClientOutlookExpress, ClientOutlook,   ClientEudora,    ClientIncrediMail,
                                              ClientPegasusMail,    ClientTheBat,    ClientFavorites, ClientPocoMail2,
                                              ClientPocoMail2PE,    ClientPocoMail3, ClientOpera6,    ClientOpera7,
                                              ClientNetscape4,      ClientMozilla};

// Clients whose direct restore writes Wine's hives.
const std::vector<TClientCode> kRegistryClients = {ClientOutlookExpress, ClientOutlook, ClientIncrediMail,
                                                   ClientPegasusMail,    ClientTheBat,  ClientNetscape4};

enum class Installed { Nothing, Everything, MachineIncrediMail };

// Every client set up with some data; IncrediMail for the user or, with MachineIncrediMail, for
// the machine in the 32-bit view.
void install(ktest::EngineOnPrefix& env, Installed setup) {
    env.prefix.makeDir("C:\\Backups");
    if (setup == Installed::Nothing)
        return;
    ktest::FixturePrefix& p = env.prefix;
    const std::string local = plat::extractFilePath(env.appData()) + "Local";
    ktest::buildOutlookExpress(p, ktest::defaultOeInstall(env.appData()));
    ktest::buildOutlook(p, ktest::defaultOutlookInstall(env.appData(), local));
    ktest::ImInstall im = ktest::defaultImInstall(setup == Installed::Everything);
    im.wow64 = setup == Installed::MachineIncrediMail;
    ktest::buildIncrediMail(p, im);
    p.addSystemReg(
        ktest::hiveSection("Software\\Classes\\software\\pegasus mail\\MailBox",
                           {ktest::hiveString("", "C:\\PMAIL\\Ann")}) +
        ktest::hiveSection("Software\\Classes\\software\\pegasus mail\\Username",
                           {ktest::hiveString("", "Multi-user mode")}) +
        ktest::hiveSection("Software\\Classes\\SOFTWARE\\Qualcomm\\Eudora\\CommandLine\\Current",
                           {ktest::hiveString("", "C:\\Eudora\\eudora.exe C:\\Eudora C:\\Eudora\\eudora.ini")}) +
        ktest::hiveSection("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pocomail2moe_is1",
                           {ktest::hiveString("Inno Setup: App Path", "C:\\PocoPE")}));
    p.addUserReg(
        ktest::hiveSection("Software\\RIT\\The Bat!", {ktest::hiveString("Working Directory", "C:\\TheBat\\")}) +
        ktest::hiveSection(
            "Software\\RIT\\The Bat!\\Users Depot",
            {ktest::hiveDword("Count", 1), ktest::hiveString("User #1", "Ann"), ktest::hiveString("Dir #1", "")}) +
        ktest::hiveSection("Software\\Netscape\\Netscape Navigator\\biff\\users\\ann",
                           {ktest::hiveString("defaultServer", "pop.example.org")}) +
        ktest::hiveSection("Software\\Netscape\\Netscape Navigator\\biff\\users\\ann\\servers\\pop.example.org",
                           {ktest::hiveString("popstatePath", "C:\\Netscape\\Users\\ann\\Mail\\popstate.dat")}) +
        ktest::hiveSection("Software\\Qualcomm\\Eudora\\CommandLine",
                           {ktest::hiveString("Current", "C:\\Eudora\\eudora.exe C:\\Eudora C:\\Eudora\\eudora.ini")}) +
        ktest::hiveSection("Software\\Poco\\Mail", {ktest::hiveString("Path", "C:\\Poco2")}) +
        ktest::hiveSection("Software\\Poco Systems Inc\\PocoMail 3", {ktest::hiveString("Path", "C:\\Poco3")}) +
        ktest::hiveSection("Software\\Opera Software",
                           {ktest::hiveString("Last CommandLine", "C:\\Opera\\opera.exe")}));
    ktest::writeFilesBelow(env.host("C:\\PMAIL"), {{"Ann/INBOX.PMM", "inbox"}, {"Pmail.usr", "Y;Ann;\r\n"}});
    ktest::writeFilesBelow(env.host("C:\\Eudora"), {{"eudora.ini", "[Settings]\r\n"}, {"In.mbx", "in"}});
    ktest::writeFilesBelow(env.host("C:\\TheBat\\Ann"), {{"account.cfg", "cfg"}, {"Inbox/Messages.tbb", "base"}});
    ktest::writeFilesBelow(
        env.host("C:\\Netscape\\Users\\ann"),
        {{"prefs.js", "user_pref(\"mail.identity.useremail\", \"ann@example.org\");\n"}, {"Mail/Inbox", "From x\n"}});
    ktest::writeFilesBelow(env.host("C:\\Opera"), {{"opera6.ini", "[User Prefs]\r\n"}});
}

struct Hives {
    std::string user, system;
    bool operator==(const Hives&) const = default;
};

Hives hivesOf(const ktest::EngineOnPrefix& env) {
    return {ktest::readHostFile(env.prefix.dir() / "user.reg"), ktest::readHostFile(env.prefix.dir() / "system.reg")};
}

// The client's identities and items as listed, every row ticked.
std::pair<TSelectedArray, TSelectedArray> allRows(TClientCode code) {
    std::vector<std::string> ids, items;
    ListClientContents(code, ids, items);
    return {ktest::rows([&] {
                std::vector<std::pair<std::string, bool>> r;
                for (const std::string& n : ids)
                    r.push_back({n, true});
                return r;
            }()),
            ktest::allItemRows(code)};
}

std::string setupName(Installed s) {
    return s == Installed::Nothing      ? "nothing installed"
           : s == Installed::Everything ? "every client installed"
                                        : "machine IncrediMail";
}

class BesideWine : public ::testing::Test {
protected:
    void start(Installed setup) {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        install(*env, setup);
    }
    std::optional<ktest::EngineOnPrefix> env;
};

// Backups of every client, installed or not, leave Wine's hives byte for byte as they were; with
// a real wineserver running, the backups of installed clients still succeed.
TEST_F(BesideWine, BackupsOnlyReadTheRegistry) {
    const bool haveWine = !ktest::RealWineServer::program().empty();
    if (!haveWine)
        std::printf("note: %s; the backups run without a wineserver\n", ktest::RealWineServer::missingMessage());
    for (Installed setup : {Installed::Nothing, Installed::Everything, Installed::MachineIncrediMail}) {
        SCOPED_TRACE(setupName(setup));
        start(setup);
        for (bool wineRuns : {false, true}) {
            if (wineRuns && !haveWine)
                continue;
            SCOPED_TRACE(wineRuns ? "while Wine runs" : "without Wine");
            std::optional<ktest::RealWineServer> server;
            if (wineRuns) {
                server.emplace(env->prefix.dir());
                ASSERT_TRUE(server->ok()) << server->error();
            }
            const Hives before = hivesOf(*env);
            for (TClientCode code : kAllClients) {
                SCOPED_TRACE("client " + std::to_string(code));
                const auto [ids, items] = allRows(code);
                Engine().OperationFailed = false;
                Engine().LastErrorText.clear();
                ktest::runBackup(kArchive, code, ids, items);
                const bool installed = (setup == Installed::Everything && code == ClientOutlookExpress) ||
                                       (setup != Installed::Nothing && code == ClientPegasusMail);
                if (installed) {
                    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
                }
                EXPECT_TRUE(hivesOf(*env) == before);
            }
        }
    }
}

// With Wine running, a restore into a client whose settings live in Wine's hives fails at once
// with one text and changes nothing: no hive, no file below drive_c. Into a folder it goes on.
TEST_F(BesideWine, RestoreIntoAClientIsRefusedWhileWineRuns) {
    if (ktest::RealWineServer::program().empty())
        GTEST_SKIP() << ktest::RealWineServer::missingMessage();
    start(Installed::Everything);
    for (TClientCode code : kRegistryClients) {
        SCOPED_TRACE("client " + std::to_string(code));
        const auto [ids, items] = allRows(code);
        const std::string archive = "C:\\Backups\\c" + std::to_string(code) + ".qvx";
        ktest::runBackup(archive, code, ids, items);
        ASSERT_TRUE(plat::fileExists(archive)) << Engine().LastErrorText;

        ktest::RealWineServer server(env->prefix.dir());
        ASSERT_TRUE(server.ok()) << server.error();
        const Hives hives = hivesOf(*env);
        const auto files = ktest::filesBelow(env->prefix.dir() / "drive_c");
        const auto work = ktest::filesBelow(env->host(env->workDir()));
        Engine().OperationFailed = false;
        Engine().LastErrorText.clear();
        EXPECT_TRUE(ktest::runRestore(archive, code, ids, items));
        EXPECT_TRUE(Engine().OperationFailed);
        EXPECT_EQ(Engine().LastErrorText, WineRunningText(env->prefix.dir().string()));
        EXPECT_TRUE(hivesOf(*env) == hives);
        EXPECT_EQ(ktest::filesBelow(env->prefix.dir() / "drive_c"), files);
        EXPECT_EQ(ktest::filesBelow(env->host(env->workDir())), work);
        EXPECT_TRUE(env->ui->boxes.empty());

        // Into a folder: Wine's hives are not touched, so it goes on.
        const std::string target = "C:\\Restored" + std::to_string(code) + "\\";
        Engine().OperationFailed = false;
        Engine().LastErrorText.clear();
        EXPECT_FALSE(ktest::runRestoreTo(archive, target, code, ids, items)) << Engine().LastErrorText;
        EXPECT_FALSE(ktest::filesBelow(env->host(target)).empty());
        EXPECT_TRUE(hivesOf(*env) == hives);
    }
}

// Every client's direct restore into a setup without its data writes each hive it changes once,
// at the end of the job (one import after another would write it again for each).
TEST_F(BesideWine, ADirectRestoreWritesEachHiveOnce) {
    start(Installed::Everything);
    std::vector<std::tuple<TClientCode, std::string, TSelectedArray, TSelectedArray>> backups;
    for (TClientCode code : kRegistryClients) {
        const auto [ids, items] = allRows(code);
        const std::string archive = "C:\\Backups\\once" + std::to_string(code) + ".qvx";
        ktest::runBackup(archive, code, ids, items);
        ASSERT_TRUE(plat::fileExists(archive)) << code << ": " << Engine().LastErrorText;
        backups.emplace_back(code, ktest::readHostFile(env->host(archive)), ids, items);
    }
    int wrote = 0;
    for (const auto& [code, bytes, ids, items] : backups) {
        SCOPED_TRACE("client " + std::to_string(code));
        start(Installed::Nothing);
        ktest::writeHostFile(env->host(kArchive), bytes);
        ktest::FileReplacements saves(env->prefix.dir());
        ASSERT_TRUE(saves.ok());
        ClearEngineOutcome();
        ktest::runRestore(kArchive, code, ids, items);
        int written = 0;
        for (const char* hive : {"user.reg", "system.reg"}) {
            EXPECT_LE(saves.count(hive), 1) << hive;
            written += saves.count(hive);
        }
        // Without the client's own setup some restores end before they write anything.
        if (!Engine().OperationFailed) {
            EXPECT_GE(written, 1);
            ++wrote;
        }
    }
    EXPECT_GE(wrote, 4);
}

// Clients whose restore writes no registry go on while Wine runs.
TEST_F(BesideWine, RestoresWithoutRegistryWorkGoOnWhileWineRuns) {
    if (ktest::RealWineServer::program().empty())
        GTEST_SKIP() << ktest::RealWineServer::missingMessage();
    start(Installed::Everything);
    const auto [ids, items] = allRows(ClientEudora);
    ktest::runBackup(kArchive, ClientEudora, ids, items);
    ASSERT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    fs::remove(env->host("C:\\Eudora\\In.mbx"));
    ktest::RealWineServer server(env->prefix.dir());
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_FALSE(ktest::runRestore(kArchive, ClientEudora, ids, items)) << Engine().LastErrorText;
    EXPECT_EQ(ktest::readHostFile(env->host("C:\\Eudora\\In.mbx")), "in");
}

// An import that the registry layer refuses fails the job with the layer's own reason.
TEST_F(BesideWine, TheRegistryLayersReasonReachesTheFailureText) {
    start(Installed::Everything);
    const auto [ids, items] = allRows(ClientPegasusMail);
    ktest::runBackup(kArchive, ClientPegasusMail, ids, items);
    ASSERT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    const fs::path system = env->prefix.dir() / "system.reg";
    fs::permissions(system, fs::perms::owner_read | fs::perms::group_read);
    const std::string before = ktest::readHostFile(system);
    Engine().LastErrorText.clear();
    EXPECT_TRUE(ktest::runRestore(kArchive, ClientPegasusMail, ids, items));
    fs::permissions(system, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(Engine().LastErrorText.find("The registry file user.reg of the backup could not be imported: "),
              std::string::npos)
        << Engine().LastErrorText;
    EXPECT_NE(Engine().LastErrorText.find("read-only"), std::string::npos) << Engine().LastErrorText;
    EXPECT_EQ(ktest::readHostFile(system), before);
}

}  // namespace
