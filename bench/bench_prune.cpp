// Pruning of scheduled backups in a folder that has grown large.
// Target: a folder of 10000 scheduled backups and as many other files is pruned (listed, matched,
// sorted; nothing to delete) in well under a second.
#include "app/ScheduledRun.h"
#include "platform/prefix.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

static void BM_PruneLargeFolder(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path dir = fs::temp_directory_path() / ("kestrune-prune-bench-" + std::to_string(::getpid()));
    ::setenv("WINEPREFIX", dir.c_str(), 1);
    plat::ensurePrefixSkeleton(dir);
    const fs::path folder = dir / "drive_c" / "Sched";
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const std::string day = std::to_string(i);
        std::ofstream(folder / ("anna OExpressBackup " + day + ".qvx")) << 'x';
        std::ofstream(folder / ("anna EudoraBackup " + day + ".qvx")) << 'x';
    }
    const sched::PruneRequest request{"C:\\Sched\\", "anna ", 1, "", "C:\\Sched\\anna OExpressBackup 0.qvx", 3, count};
    for (auto _ : state)
        benchmark::DoNotOptimize(sched::DeleteOldBackups(request));
    state.counters["files"] = 2.0 * count;
    fs::remove_all(dir);
}
BENCHMARK(BM_PruneLargeFolder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
