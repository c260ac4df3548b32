// Restores a backup whose infobak.ini holds many identities (40 000 by default) through the
// engine and the real archive library: the reading the Restore page does (client code and the
// identity and item lists) and a restore of every identity into a folder. Each identity has a
// line in [Identities] and [Directory]; the first few also have a file in the backup. No user
// has a folder list (directory.ini), so the restore reports that as its failure: expected here.
// Prints the times of both steps.
//
// With --direct, also a restore of every identity into The Bat!'s working directory (each
// user recorded in the Users Depot of the registry).
//
// With --client CODE, the backup is of another client (its tag and items, the same lines).
// With --data N, the first N users carry The Bat!'s files instead (a folder list naming Inbox,
// account.cfg and Inbox's messages), so that their restore has something to write.
//
//   bench_restore_identities [identities] [--keep] [--direct] [--client CODE] [--data N]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/backup_bench_env.h"
#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using benchenv::seconds;

int main(int argc, char** argv) {
    size_t count = 40000;
    bool keep = false, direct = false;
    size_t withData = 0;
    engine::TClientCode client = engine::ClientTheBat;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep")
            keep = true;
        else if (a == "--direct")
            direct = true;
        else if (a == "--client" && i + 1 < argc)
            client = std::atoi(argv[++i]);
        else if (a == "--data" && i + 1 < argc)
            withData = std::strtoul(argv[++i], nullptr, 10);
        else
            count = std::strtoul(argv[i], nullptr, 10);
    }
    const std::optional<fs::path> made = benchenv::freshPrefix("kestrune-identities-bench");
    if (!made || !benchenv::startEngine())
        return 1;
    engine::EngineState& e = engine::Engine();

    // The Bat!'s backup form: users by name, each user's folder in [Directory].
    std::string info = "[Backup]\r\nEmailClient=" + engine::ClientTag(client) + "\r\n[Identities]\r\n";
    for (size_t i = 1; i <= count; ++i)
        info += "Item" + std::to_string(i) + "=User " + std::to_string(i) + "\r\n";
    info += "[Items]\r\n";
    const std::vector<std::string>& items = engine::ClientItems(client);
    for (size_t k = 0; k < items.size(); ++k)
        info += "Item" + std::to_string(k + 1) + "=" + items[k] + "\r\n";
    info += "[Directory]\r\n";
    for (size_t i = 1; i <= count; ++i)
        info += "Item" + std::to_string(i) + "=default\r\n";
    const std::string src = "C:\\Source";
    plat::forceDirectories(src + "\\User 1\\Account");
    {
        std::FILE* f = std::fopen(plat::resolvePath(src + "\\infobak.ini")->c_str(), "wb");
        std::fwrite(info.data(), 1, info.size(), f);
        std::fclose(f);
        const fs::path host = *plat::resolvePath(src);
        for (size_t i = 1; i <= withData && i <= count; ++i) {
            const fs::path u = host / ("User " + std::to_string(i));
            fs::create_directories(u / "Inbox");
            std::ofstream(u / "directory.ini", std::ios::binary) << "[Directory]\r\nDir1=Inbox\r\n";
            std::ofstream(u / "account.cfg", std::ios::binary) << "account " << i << "\r\n";
            std::ofstream(u / "Inbox" / "Messages.tbi", std::ios::binary) << "messages " << i << "\r\n";
        }
        for (int i = 1; i <= 3 && withData == 0; ++i) {
            plat::forceDirectories(src + "\\User " + std::to_string(i) + "\\Account");
            f = std::fopen(plat::resolvePath(src + "\\User " + std::to_string(i) + "\\Account\\account.cfg")->c_str(),
                           "wb");
            std::fputs("account\r\n", f);
            std::fclose(f);
        }
    }
    const std::string archive = "C:\\Bench\\identities.qvx";
    plat::forceDirectories("C:\\Bench");
    engine::BeginArchiveCreate();
    engine::QueueFile(src + "\\infobak.ini", "", src + "\\");
    for (int i = 1; i <= 3 && withData == 0; ++i) {
        const std::string u = "User " + std::to_string(i);
        engine::QueueFile(src + "\\" + u + "\\Account\\account.cfg", u + "\\Account", src + "\\" + u + "\\Account\\");
    }
    for (size_t i = 1; i <= withData && i <= count; ++i) {
        const std::string u = "User " + std::to_string(i);
        for (const char* f : {"directory.ini", "account.cfg", "Inbox\\Messages.tbi"})
            engine::QueueFile(src + "\\" + u + "\\" + f, u, src + "\\" + u + "\\");
    }
    const engine::StepResult built = engine::BuildArchive(archive);
    engine::EndArchiveFileList();
    if (!built.ok()) {
        std::fprintf(stderr, "cannot build the backup\n");
        return 1;
    }
    std::printf("backup with %zu identities: infobak.ini %zu bytes\n", count, info.size());

    auto t0 = std::chrono::steady_clock::now();
    const benchenv::ReadBackup read = benchenv::readWholeBackup(archive);
    const double reading = seconds(t0);
    const engine::TClientCode code = read.code;
    if (code != client || read.identities.size() != count) {
        std::fprintf(stderr, "read %d with %zu identities\n", code, read.identities.size());
        return 1;
    }
    const engine::TSelectedArray& ids = read.ids;
    const engine::TSelectedArray& its = read.its;

    t0 = std::chrono::steady_clock::now();
    engine::ClearEngineOutcome();
    engine::RestoreToCustomPath(archive, "C:\\Restored\\", code, ids, its, static_cast<int>(ids.size()),
                                static_cast<int>(its.size()));
    const double restore = seconds(t0);
    std::printf("reading (client, identities, items) %.3f s\nrestore of every identity into a folder %.3f s%s\n",
                reading, restore, e.OperationFailed ? " (failed: " : "");
    if (e.OperationFailed)
        std::printf("%s)\n", e.LastErrorText.c_str());
    std::printf("total %.3f s\n", reading + restore);
    if (direct) {
        {
            plat::Registry reg(plat::RegRoot::CurrentUser);
            reg.openKey("\\Software\\RIT\\The Bat!", true);
            reg.writeString("Working Directory", "C:\\TheBat\\");
        }
        plat::forceDirectories("C:\\TheBat");
        t0 = std::chrono::steady_clock::now();
        engine::ClearEngineOutcome();
        engine::RestoreEmailClient(archive, code, ids, its, static_cast<int>(ids.size()), static_cast<int>(its.size()));
        const double restored = seconds(t0);
        std::printf("restore of every identity into the working directory %.3f s%s\n", restored,
                    e.OperationFailed ? " (failed: " : "");
        if (e.OperationFailed)
            std::printf("%s)\n", e.LastErrorText.c_str());
    }
    engine::ResetEngineState();
    if (!keep)
        fs::remove_all(*made);
    benchmark::DoNotOptimize(restore);
    return 0;
}
