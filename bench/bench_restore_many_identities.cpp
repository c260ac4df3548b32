// Restores an Outlook Express backup whose identities all carry data (2000 by default: each has
// its identity.reg and a message store) through the engine and the real archive library into a
// folder, or with --direct into the prefix itself (each identity's settings are imported into
// user.reg). Every identity is its own extraction step, so the time per identity must not grow
// with their number. With --series it runs itself for 1000, 2000 and 4000 identities (with
// --direct also 8000), each in a process and prefix of its own, and prints the times side by side.
//
//   bench_restore_many_identities [identities] [--keep] [--series] [--direct]
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/backup_bench_env.h"
#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using benchenv::seconds;

namespace {

void writeText(const std::string& win, const std::string& text) {
    std::FILE* f = std::fopen(plat::resolvePath(win)->c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string guidOf(size_t i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{6C0A2F4E-0000-4000-8000-%012zu}", i + 1);
    return buf;
}

int runOne(size_t count, bool keep, bool direct) {
    const std::optional<fs::path> made = benchenv::freshPrefix("kestrune-many-identities-bench");
    if (!made || !benchenv::startEngine())
        return 1;
    engine::EngineState& e = engine::Engine();

    const std::string src = "C:\\Source";
    plat::forceDirectories(src);
    std::string info = "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\n";
    for (size_t i = 0; i < count; ++i)
        info += "Item" + std::to_string(i + 1) + "=U" + std::to_string(i) + "\r\n";
    info += "[Directory]\r\n";
    for (size_t i = 0; i < count; ++i)
        info += "Item" + std::to_string(i + 1) + "=" + guidOf(i) + "\r\n";
    info += "[Items]\r\nItem1=Mail Folders\r\n";
    std::string others = "[Directory]\r\n";
    for (size_t i = 0; i < count; ++i)
        others += "Item" + std::to_string(i + 1) + "=C:\\S\\" + std::to_string(i) + "\r\n";
    writeText(src + "\\infobak.ini", info);
    writeText(src + "\\others.ini", others);
    writeText(src + "\\stationery.ini", "[Directory]\r\n");

    engine::BeginArchiveCreate();
    for (const char* f : {"infobak.ini", "others.ini", "stationery.ini"})
        engine::QueueFile(src + "\\" + f, "", src + "\\");
    // The source tree is made on the host: resolving each new name in a folder of thousands is
    // not what is measured.
    const fs::path host = *plat::resolvePath(src);
    auto hostText = [](const fs::path& file, const std::string& text) {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    for (size_t i = 0; i < count; ++i) {
        const std::string u = "U" + std::to_string(i), g = guidOf(i);
        fs::create_directories(host / u);
        fs::create_directories(host / g);
        hostText(host / u / "identity.reg",
                 "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\identities\\" + g + "]\r\n\"Username\"=\"" + u + "\"\r\n");
        hostText(host / g / "Inbox.dbx", "x");
        engine::QueueFile(src + "\\" + u + "\\identity.reg", u, src + "\\" + u + "\\");
        engine::QueueFile(src + "\\" + g + "\\Inbox.dbx", g, src + "\\" + g + "\\");
    }
    const std::string archive = "C:\\Bench\\identities.qvx";
    plat::forceDirectories("C:\\Bench");
    const engine::StepResult built = engine::BuildArchive(archive);
    engine::EndArchiveFileList();
    if (!built.ok()) {
        std::fprintf(stderr, "cannot build the backup\n");
        return 1;
    }

    auto t0 = std::chrono::steady_clock::now();
    const benchenv::ReadBackup read = benchenv::readWholeBackup(archive);
    const double reading = seconds(t0);
    const engine::TClientCode code = read.code;
    if (code != engine::ClientOutlookExpress || read.identities.size() != count) {
        std::fprintf(stderr, "read %d with %zu identities\n", code, read.identities.size());
        return 1;
    }
    const engine::TSelectedArray& ids = read.ids;
    const engine::TSelectedArray& its = read.its;

    t0 = std::chrono::steady_clock::now();
    engine::ClearEngineOutcome();
    if (direct)
        engine::RestoreEmailClient(archive, code, ids, its, static_cast<int>(ids.size()), static_cast<int>(its.size()));
    else
        engine::RestoreToCustomPath(archive, "C:\\Restored\\", code, ids, its, static_cast<int>(ids.size()),
                                    static_cast<int>(its.size()));
    const double restore = seconds(t0);
    std::printf("%zu identities: reading %.3f s, %s restore %.3f s%s%s%s\n", count, reading,
                direct ? "direct" : "folder", restore, e.OperationFailed ? " (failed: " : "",
                e.OperationFailed ? e.LastErrorText.c_str() : "", e.OperationFailed ? ")" : "");
    engine::ResetEngineState();
    if (!keep)
        fs::remove_all(*made);
    benchmark::DoNotOptimize(restore);
    return e.OperationFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 2000;
    bool keep = false, series = false, direct = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep")
            keep = true;
        else if (a == "--series")
            series = true;
        else if (a == "--direct")
            direct = true;
        else
            count = std::strtoul(argv[i], nullptr, 10);
    }
    if (!series)
        return runOne(count, keep, direct);
    int failed = 0;
    const std::vector<size_t> counts =
        direct ? std::vector<size_t>{1000, 2000, 4000, 8000} : std::vector<size_t>{1000, 2000, 4000};
    for (size_t n : counts) {
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int r = runOne(n, keep, direct);
            std::fflush(stdout);
            ::_exit(r);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    return failed;
}
