// Backs up a large Favorites tree (many folders, many small ".url" files) through the engine and
// the real archive library, and zips the same tree's shortcuts with `zip -6`, in the same run.
// Many small files stress the file search, the per-folder queueing and the progress groups
// rather than compression. Prints both times and their ratio.
//
//   bench_favorites_backup [folders] [shortcuts-per-folder] [--keep]
// The prefix is made in a temporary folder (or $KESTRUNE_BENCH_DIR) and removed afterwards.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/backup_bench_env.h"
#include "engine/ArchiveQueue.h"
#include "engine/Dispatch.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using benchenv::seconds;

int main(int argc, char** argv) {
    size_t folders = 2000;
    size_t perFolder = 10;
    bool keep = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep")
            keep = true;
        else if (positional++ == 0)
            folders = std::strtoul(argv[i], nullptr, 10);
        else
            perFolder = std::strtoul(argv[i], nullptr, 10);
    }
    const std::optional<fs::path> made = benchenv::freshPrefix("kestrune-favorites-bench");
    if (!made)
        return 1;
    const fs::path root = *made;

    const std::string fav = "C:\\Bench\\Favorites";
    const fs::path favHost = benchenv::makeFavoritesFolder(fav);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t f = 0; f < folders; ++f) {
        // Two levels: groups of 50 folders, so the search walks a tree and not one flat folder.
        const fs::path dir = favHost / ("Group " + std::to_string(f / 50)) / ("Links " + std::to_string(f));
        fs::create_directories(dir);
        for (size_t s = 0; s < perFolder; ++s) {
            std::ofstream out(dir / ("Site " + std::to_string(s) + ".url"), std::ios::binary);
            out << "[InternetShortcut]\r\nURL=http://site" << s << ".example/folder" << f << "/\r\n";
        }
    }
    std::printf("generated %zu folders with %zu shortcuts each (%.1f s)\n", folders, perFolder, seconds(t0));

    if (!benchenv::startEngine())
        return 1;

    const std::string archive = "C:\\Bench\\favorites.qvx";
    const fs::path zipOut = root / "favorites.zip";
    const std::string cmd = "cd '" + favHost.string() + "' && zip -r -6 -q '" + zipOut.string() + "' . -i '*.url'";
    double backup = 0, zip = 0;
    if (!benchenv::timeBackupAndZip(
            [&] {
                engine::BackupEmailClient(archive, engine::ClientFavorites, {{true, "Default"}}, {{true, "Favorites"}},
                                          1, 1);
            },
            cmd, backup, zip))
        return 1;
    std::printf("backup %.2f s (%d progress groups)\nzip -r -6 %.2f s\ntime ratio %.3f\n", backup,
                engine::Queue().GroupCount, zip, backup / zip);
    engine::ResetEngineState();
    if (!keep)
        fs::remove_all(root);
    benchmark::DoNotOptimize(zip);
    return 0;
}
