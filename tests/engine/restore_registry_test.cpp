// A direct restore writes its registry changes together: each hive file once, when the job ends,
// whichever way it ends. A job that stops keeps the settings of what it restored up to the stop;
// a job whose settings cannot be written (Wine started meanwhile, the hive made read-only or
// rewritten by another program) fails with the reason and leaves the hive as it found it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "engine/BackupContents.h"
#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/hive.h"
#include "platform/registry.h"
#include "platform/write_fault.h"
#include "tests/support/file_client_test.h"
#include "tests/support/file_replacements.h"
#include "tests/support/oe_engine.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/outlook_fixture.h"
#include "tests/support/real_wineserver.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

const char* const kArchive = "C:\\Backups\\many.qvx";
constexpr int kIdentities = 6;
constexpr int kFailing = 2;  // the identity whose message store holds a file never restored, where a case wants one
constexpr int kActAt = 3;    // the identity whose settings are in when a case acts

std::string guidOf(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{6C0A2F4E-0000-4000-8000-%012d}", i + 1);
    return buf;
}
std::string nameOf(int i) {
    return "U" + std::to_string(i);
}
std::string storeOf(int i) {
    return "C:\\S\\" + std::to_string(i);
}

// An Outlook Express backup of kIdentities identities, each with its settings and a message
// store (that of the one named `refused` also holds a program file, which is never restored).
std::vector<std::pair<std::string, std::string>> backupFiles(int refused) {
    std::string info = "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\n", dirs, others = "[Directory]\r\n";
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < kIdentities; ++i) {
        const std::string n = std::to_string(i + 1);
        info += "Item" + n + "=" + nameOf(i) + "\r\n";
        dirs += "Item" + n + "=" + guidOf(i) + "\r\n";
        others += "Item" + n + "=" + storeOf(i) + "\r\n";
        const std::string key = "[HKEY_CURRENT_USER\\identities\\" + guidOf(i);
        files.push_back(
            {nameOf(i) + "/identity.reg", "REGEDIT4\r\n\r\n" + key + "]\r\n\"Username\"=\"" + nameOf(i) + "\"\r\n"});
        // The store the identity had where the backup was made: the restore gives it its new one.
        files.push_back({nameOf(i) + "/identity2.reg", "REGEDIT4\r\n\r\n" + key +
                                                           "\\Software\\Microsoft\\Outlook Express\\5.0]\r\n"
                                                           "\"Store Root\"=\"C:\\\\Old\\\\" +
                                                           nameOf(i) + "\"\r\n"});
        files.push_back({guidOf(i) + "/Inbox.dbx", "mail of " + nameOf(i)});
        if (i == refused)
            files.push_back({guidOf(i) + "/run.exe", "MZ"});
    }
    files.push_back({"infobak.ini", info + "[Directory]\r\n" + dirs + "[Items]\r\nItem1=Mail Folders\r\n"});
    files.push_back({"others.ini", others});
    files.push_back({"stationery.ini", "[Directory]\r\n"});
    return files;
}

// What the registry holds of identity i: nothing, or its name and the store it was given.
enum class Held { Nothing, Whole, Partly };
Held heldOf(int i) {
    const std::string key = "\\identities\\" + guidOf(i);
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.keyExists(key))
        return Held::Nothing;
    const bool named = ktest::regText(plat::RegRoot::CurrentUser, key, "Username") == nameOf(i);
    const bool stored = ktest::regText(plat::RegRoot::CurrentUser, key + "\\Software\\Microsoft\\Outlook Express\\5.0",
                                       "Store Root") == storeOf(i);
    return named && stored ? Held::Whole : Held::Partly;
}

size_t leftoversIn(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            ++n;
    return n;
}

// Every identity and every item the backup at kArchive holds, ticked.
bool selectAll(TSelectedArray& ids, TSelectedArray& items) {
    std::vector<std::string> identities, itemNames;
    std::vector<bool> available;
    uint8_t itemCount = 0;
    bool wrong = false;
    ListBackupContents(ClientOutlookExpress, kArchive, available, itemCount, identities, itemNames, wrong);
    for (const std::string& n : identities)
        ids.push_back({true, n});
    for (size_t k = 0; k < itemNames.size(); ++k)
        items.push_back({k < available.size() && available[k], itemNames[k]});
    return identities.size() == size_t(kIdentities);
}

enum class End { Done, Stopped, OneFailed, Refused };

struct WayOut {
    const char* name;
    End end;
    bool wine = false;  // needs a real wineserver
    // Done while identity kActAt's message store is being restored; may keep a server alive.
    std::function<void(ktest::EngineOnPrefix&, std::optional<ktest::RealWineServer>&)> act;
    const char* reason = "";  // in the failure text of a refused job
};

TEST(RestoreRegistry, EveryWayOutWritesTheHiveOnceOrLeavesItAsItWas) {
    const std::vector<WayOut> cases = {
        {"success", End::Done, false, nullptr},
        {"stop", End::Stopped, false, [](auto&, auto&) { Engine().AbortRequested = 1; }},
        {"one identity fails", End::OneFailed, false, nullptr},
        {"Wine starts", End::Refused, true,
         [](ktest::EngineOnPrefix& env, std::optional<ktest::RealWineServer>& server) {
             server.emplace(env.prefix.dir());
         },
         "Wine is running"},
        {"hive made read-only", End::Refused, false,
         [](ktest::EngineOnPrefix& env, auto&) {
             fs::permissions(env.prefix.dir() / "user.reg", fs::perms::owner_read | fs::perms::group_read);
         },
         "read-only"},
        {"the hive cannot be written (a full disk)", End::Refused, false,
         [](ktest::EngineOnPrefix& env, auto&) {
             const fs::path user = env.prefix.dir() / "user.reg";
             plat::setWriteFault([user](const fs::path& file) { return file == user; });
         },
         "No space left on device"},
        {"hive rewritten by another program", End::Refused, false,
         [](ktest::EngineOnPrefix& env, auto&) {
             // As Wine saves: a new file renamed over the old one.
             const fs::path user = env.prefix.dir() / "user.reg";
             ktest::writeHostFile(env.prefix.dir() / "other.tmp",
                                  ktest::readHostFile(user) + "\n[Software\\\\Other] 0\n");
             fs::rename(env.prefix.dir() / "other.tmp", user);
         },
         "changed by another program"},
        {"hive written in place by another program", End::Refused, false,
         [](ktest::EngineOnPrefix& env, auto&) {
             const fs::path user = env.prefix.dir() / "user.reg";
             std::string text = ktest::readHostFile(user);
             text[text.size() - 1] = text.back() == '\n' ? ' ' : '\n';  // same size, other content
             std::FILE* f = std::fopen(user.c_str(), "r+b");
             std::fwrite(text.data(), 1, text.size(), f);
             std::fclose(f);
         },
         "changed by another program"},
    };
    const bool haveWine = !ktest::RealWineServer::program().empty();
    for (const WayOut& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wine && !haveWine) {
            std::printf("note: %s; the case \"%s\" is left out\n", ktest::RealWineServer::missingMessage(), c.name);
            continue;
        }
        std::optional<ktest::EngineOnPrefix> env;
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        env->prefix.makeDir("C:\\Backups");
        ktest::makeZip(env->host(kArchive), backupFiles(c.end == End::OneFailed ? kFailing : -1));

        TSelectedArray ids, items;
        ASSERT_TRUE(selectAll(ids, items));

        const fs::path user = env->prefix.dir() / "user.reg";
        const std::string before = ktest::readHostFile(user);
        std::optional<ktest::RealWineServer> server;
        bool acted = false;
        env->ui->onPump = [&](int) {
            // The settings of kActAt are in (they are read back before the file is written): the
            // next identity's messages are coming back.
            if (acted || !c.act || heldOf(kActAt) != Held::Whole)
                return;
            acted = true;
            c.act(*env, server);
        };
        ktest::FileReplacements saves(env->prefix.dir());
        ASSERT_TRUE(saves.ok());
        ClearEngineOutcome();
        const bool failed = ktest::runRestore(kArchive, ClientOutlookExpress, ids, items);
        env->ui->onPump = nullptr;
        plat::setWriteFault(nullptr);
        EXPECT_EQ(acted, c.act != nullptr);
        if (server) {
            ASSERT_TRUE(server->ok()) << server->error();
        }
        fs::permissions(user, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(leftoversIn(env->prefix.dir()), 0u);
        // Every way out leaves a whole hive.
        plat::readHive(user, [](const plat::Hive& h) { EXPECT_EQ(h.brokenLines(), 0u); });

        switch (c.end) {
            case End::Done:
            case End::Stopped:
            case End::OneFailed: {
                EXPECT_EQ(saves.count("user.reg"), 1);
                EXPECT_EQ(failed, c.end == End::OneFailed) << Engine().LastErrorText;
                EXPECT_EQ(Engine().OperationAborted, c.end == End::Stopped);
                if (c.end == End::OneFailed) {
                    // The failure, and what came back before it.
                    EXPECT_NE(Engine().LastErrorText.find("run.exe"), std::string::npos) << Engine().LastErrorText;
                    EXPECT_NE(
                        Engine().LastErrorText.find("Restored before the failure: the identity U0, the identity U1."),
                        std::string::npos)
                        << Engine().LastErrorText;
                }
                // What is on disk, read afresh, is what the job reports: every identity restored up
                // to the end whole, with its store; none after a stop, nor after a failure.
                plat::clearHiveCache();
                for (int i = 0; i < kIdentities; ++i) {
                    SCOPED_TRACE(nameOf(i));
                    const bool restored = c.end == End::Stopped     ? i <= kActAt
                                          : c.end == End::OneFailed ? i < kFailing
                                                                    : true;
                    EXPECT_EQ(heldOf(i), restored ? Held::Whole : Held::Nothing);
                    if (restored && (c.end != End::Stopped || i < kActAt)) {
                        EXPECT_EQ(ktest::readHostFile(env->host(storeOf(i) + "\\Inbox.dbx")), "mail of " + nameOf(i));
                    }
                }
                break;
            }
            case End::Refused: {
                EXPECT_TRUE(failed);
                EXPECT_TRUE(Engine().OperationFailed);
                EXPECT_NE(Engine().LastErrorText.find("The restored settings could not be written to the registry"),
                          std::string::npos)
                    << Engine().LastErrorText;
                EXPECT_NE(Engine().LastErrorText.find(c.reason), std::string::npos) << Engine().LastErrorText;
                const std::string now = ktest::readHostFile(user);
                if (std::string(c.name).find("another program") != std::string::npos) {
                    // The other program's file stays as it wrote it.
                    EXPECT_NE(now, before);
                    EXPECT_EQ(now.find(guidOf(0)), std::string::npos);
                    EXPECT_EQ(saves.count("user.reg"),
                              c.name == std::string("hive rewritten by another program") ? 1 : 0);
                } else {
                    EXPECT_EQ(now, before);
                    EXPECT_EQ(saves.count("user.reg"), 0);
                }
                // Nothing of the batch is seen any more: reads give what the file holds.
                for (int i = 0; i < kIdentities; ++i)
                    EXPECT_EQ(heldOf(i), Held::Nothing) << nameOf(i);
                break;
            }
        }
        server.reset();
    }
}

// A restore clears a key set and then imports the backup's file into it. The windows are served
// between the two; a stop pressed at exactly that moment waits for the import, so the key set is
// never left cleared: each client that clears keys is restored from its own backup once, then
// again (the key set as it was is then the key set as restored), stopped at that moment.
struct ClearedKeys {
    const char* name;
    TClientCode code;
    std::function<void(ktest::EngineOnPrefix&)> install;
    std::string key;    // a key the step clears, below HKEY_CURRENT_USER
    std::string value;  // a value of it that the clear removes
};

TEST(RestoreRegistry, AStopBetweenAClearAndItsImportWaitsForTheImport) {
    const std::string oeKey = "\\identities\\{1C2D3E4F-0000-4000-8000-00000000A001}";
    const std::string profile = "\\" + ktest::outlookProfilesKey(true) + "\\Outlook";
    const ClearedKeys cases[] = {
        {"Outlook Express identity", ClientOutlookExpress,
         [](ktest::EngineOnPrefix& env) {
             ktest::buildOutlookExpress(env.prefix, ktest::defaultOeInstall(env.appData()));
         },
         oeKey, "Username"},
        {"Outlook profile", ClientOutlook,
         [](ktest::EngineOnPrefix& env) {
             ktest::buildOutlook(env.prefix, ktest::defaultOutlookInstall(
                                                 env.appData(), plat::extractFilePath(env.appData()) + "Local"));
         },
         profile, ""},
    };
    for (const ClearedKeys& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ktest::EngineOnPrefix> env;
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        c.install(*env);
        env->prefix.makeDir("C:\\Backups");
        std::vector<std::string> names, itemNames;
        ListClientContents(c.code, names, itemNames);
        const TSelectedArray ids = ktest::rows({{names.front(), true}});
        const TSelectedArray items = ktest::allItemRows(c.code);
        ASSERT_FALSE(ktest::runBackup(kArchive, c.code, ids, items)) << Engine().LastErrorText;
        ClearEngineOutcome();
        ASSERT_FALSE(ktest::runRestore(kArchive, c.code, ids, items)) << Engine().LastErrorText;
        const ktest::RegDump before = ktest::regDump(plat::RegRoot::CurrentUser, c.key);
        ASSERT_NE(before.size(), 0u);

        bool between = false;
        env->ui->onPump = [&](int) {
            plat::Registry reg(plat::RegRoot::CurrentUser);
            const bool cleared =
                c.value.empty() ? !reg.keyExists(c.key) : reg.openKeyReadOnly(c.key) && !reg.valueExists(c.value);
            if (!between && cleared) {
                between = true;
                Engine().AbortRequested = 1;  // the Stop button, pressed between the clear and the import
            }
        };
        ClearEngineOutcome();
        ktest::runRestore(kArchive, c.code, ids, items);
        env->ui->onPump = nullptr;
        EXPECT_TRUE(between) << "no moment between a clear and its import";
        plat::clearHiveCache();
        EXPECT_EQ(ktest::regDump(plat::RegRoot::CurrentUser, c.key), before);
    }
}

// Another job holds Wine's registry of the prefix (its lock on user.reg): the restore waits for
// it once, says so on standard error, and fails before it has extracted or changed anything.
TEST(RestoreRegistry, ARestoreBesideAnotherJobOnTheHiveWaitsOnceThenChangesNothing) {
    std::optional<ktest::EngineOnPrefix> env;
    ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
    env->prefix.makeDir("C:\\Backups");
    ktest::makeZip(env->host(kArchive), backupFiles(-1));
    TSelectedArray ids, items;
    ASSERT_TRUE(selectAll(ids, items));
    const fs::path user = env->prefix.dir() / "user.reg";
    const std::string before = ktest::readHostFile(user);

    struct ShortWait {
        ShortWait() { plat::setHiveLockWait(std::chrono::milliseconds(200)); }
        ~ShortWait() { plat::setHiveLockWait(std::chrono::seconds(10)); }
    } shortWait;
    const int other = ::open((user.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ktest::FileReplacements saves(env->prefix.dir());
    ASSERT_TRUE(saves.ok());
    ClearEngineOutcome();
    testing::internal::CaptureStderr();
    const bool failed = ktest::runRestore(kArchive, ClientOutlookExpress, ids, items);
    const std::string said = testing::internal::GetCapturedStderr();
    ::close(other);

    EXPECT_TRUE(failed);
    EXPECT_TRUE(Engine().OperationFailed);
    EXPECT_NE(Engine().LastErrorText.find("Another job is changing the registry"), std::string::npos)
        << Engine().LastErrorText;
    EXPECT_NE(Engine().LastErrorText.find("Nothing was restored"), std::string::npos) << Engine().LastErrorText;
    EXPECT_NE(said.find("waiting up to"), std::string::npos) << said;
    EXPECT_EQ(said.find("waiting up to"), said.rfind("waiting up to")) << said;
    EXPECT_EQ(ktest::readHostFile(user), before);
    EXPECT_EQ(saves.count("user.reg"), 0);
    for (int i = 0; i < kIdentities; ++i) {
        EXPECT_FALSE(fs::exists(env->host(storeOf(i) + "\\Inbox.dbx"))) << nameOf(i);
        EXPECT_EQ(heldOf(i), Held::Nothing) << nameOf(i);
    }
}

}  // namespace
