// Restores many favourites that all lie in one folder (20 000 by default) through the engine and
// the real archive library into a new folder, and unzips the same backup with `unzip` in the
// same run. Many new files in one folder stress the case-insensitive path resolution, which
// must not list the folder again for each file. Prints both times and their ratio.
//
//   bench_favorites_restore [shortcuts] [--keep]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/backup_bench_env.h"
#include "engine/ArchiveQueue.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using benchenv::seconds;

int main(int argc, char** argv) {
    const auto [count, keep] = benchenv::sizeAndKeep(argc, argv, 20000);
    const std::optional<fs::path> made = benchenv::freshPrefix("kestrune-favorites-restore-bench");
    if (!made)
        return 1;
    const fs::path root = *made;
    const std::string fav = "C:\\Bench\\Favorites";
    benchenv::makeFavoritesFolder(fav);
    plat::forceDirectories(fav + "\\Links");
    const fs::path links = *plat::resolvePath(fav + "\\Links");
    for (size_t s = 0; s < count; ++s) {
        std::ofstream out(links / ("Site " + std::to_string(s) + ".url"), std::ios::binary);
        out << "[InternetShortcut]\r\nURL=http://site" << s << ".example/\r\n";
    }
    if (!benchenv::startEngine())
        return 1;
    engine::EngineState& e = engine::Engine();
    const std::string archive = "C:\\Bench\\favorites.qvx";
    engine::BackupEmailClient(archive, engine::ClientFavorites, {{true, "Default"}}, {{true, "Favorites"}}, 1, 1);
    if (e.OperationFailed) {
        std::fprintf(stderr, "backup failed: %s\n", e.LastErrorText.c_str());
        return 1;
    }
    std::printf("backup of %zu shortcuts in one folder\n", count);

    // Three rounds, the two tools taking turns first (file creation right after a large delete
    // is slower on ext4); the best time of each counts.
    double restore = 1e9, unzip = 1e9;
    size_t restored = 0;
    for (int round = 0; round < 3; ++round) {
        const std::string target = "C:\\Restored" + std::to_string(round) + "\\";
        const fs::path unzipOut = root / ("unzipped" + std::to_string(round));
        const std::string cmd =
            "unzip -q '" + plat::resolvePath(archive)->string() + "' -d '" + unzipOut.string() + "'";
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                auto t0 = std::chrono::steady_clock::now();
                engine::ClearEngineOutcome();
                engine::RestoreToCustomPath(archive, target, engine::ClientFavorites, {{true, "Default"}},
                                            {{true, "Favorites"}}, 1, 1);
                restore = std::min(restore, seconds(t0));
                if (e.OperationFailed) {
                    std::fprintf(stderr, "restore failed: %s\n", e.LastErrorText.c_str());
                    return 1;
                }
            } else {
                auto t0 = std::chrono::steady_clock::now();
                if (std::system(cmd.c_str()) != 0) {
                    std::fprintf(stderr, "unzip failed\n");
                    return 1;
                }
                unzip = std::min(unzip, seconds(t0));
            }
        }
        restored = 0;
        for (auto it = fs::recursive_directory_iterator(*plat::resolvePath(target));
             it != fs::recursive_directory_iterator(); ++it)
            restored += it->is_regular_file() ? 1 : 0;
    }
    std::printf("restore %.2f s (%zu files)\nunzip %.2f s\ntime ratio %.3f\n", restore, restored, unzip,
                restore / unzip);
    engine::ResetEngineState();
    if (!keep)
        fs::remove_all(root);
    benchmark::DoNotOptimize(unzip);
    return 0;
}
