// Process and window listing and the recursive file search.
// Targets: a TWinList refresh whose window set is unchanged costs one enumeration and no process
// listing (well under 5 ms with a few hundred windows); a file search walks about 10000 entries
// in well under a second.
#include "components/FileFind.h"
#include "components/FindProc.h"
#include "components/FindWin.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/xwindows.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

static void BM_ListProcesses(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::listProcesses());
}
BENCHMARK(BM_ListProcesses);

static void BM_ProcListRefresh(benchmark::State& state) {
    TProcList list;
    for (auto _ : state)
        list.Refresh();
}
BENCHMARK(BM_ProcListRefresh);

static void BM_TopLevelWindows(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::listTopLevelWindows());
}
BENCHMARK(BM_TopLevelWindows);

static void BM_WinListRefreshUnchanged(benchmark::State& state) {
    TWinList list;
    list.WhatDoFind = id_All;
    list.TaskBarSty = false;
    list.Refresh();
    for (auto _ : state)
        list.Refresh();
    state.counters["windows"] = static_cast<double>(list.WindowList.size());
}
BENCHMARK(BM_WinListRefreshUnchanged);

static void BM_WinListRefreshRebuild(benchmark::State& state) {
    for (auto _ : state) {
        TWinList list;  // a new list forgets the previous scan: full rebuild
        list.WhatDoFind = id_All;
        list.TaskBarSty = false;
        list.Refresh();
    }
}
BENCHMARK(BM_WinListRefreshRebuild);

// A prefix with C:\bench\f<i>\s<j>\m<k>.mbx: folders x subfolders x files.
static void BM_FileSearch(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("kestrune-bench-" + std::to_string(::getpid()));
    ::setenv("WINEPREFIX", dir.c_str(), 1);
    plat::ensurePrefixSkeleton(dir);
    const int folders = static_cast<int>(state.range(0));
    int files = 0;
    for (int i = 0; i < folders; ++i)
        for (int j = 0; j < 10; ++j) {
            fs::path sub = dir / "drive_c" / "bench" / ("f" + std::to_string(i)) / ("s" + std::to_string(j));
            fs::create_directories(sub);
            for (int k = 0; k < 10; ++k, ++files)
                std::ofstream(sub / ("m" + std::to_string(k) + (k % 2 ? ".mbx" : ".toc")));
        }
    TFileSearch search;
    search.SearchFile = "C:\\bench\\*.mbx";
    int found = 0;
    search.OnFileFind = [&](const std::string&, const TSearchRec&) { ++found; };
    for (auto _ : state) {
        found = 0;
        search.Execute();
    }
    state.counters["entries"] = files;
    state.counters["found"] = found;
    fs::remove_all(dir);
}
BENCHMARK(BM_FileSearch)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
