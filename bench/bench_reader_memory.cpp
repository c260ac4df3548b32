// Memory of the readers every control, settings and registry file goes through: for each case a
// generated file is read the way the engine reads it, and the rise of the process's peak
// resident memory over what it held before is printed as a multiple of the file's size. The
// files are what a crafted backup holds to make a reader costly: nothing but line ends, tiny
// keys, one key repeated, sections of one letter.
//
//   bench_reader_memory                 every case below, each in a process of its own
//   bench_reader_memory <case> [MB]     one case with a file of MB megabytes (15; 64 for .reg)
//
//   ini-blank     an INI file of line ends only           (read a key, list a section's lines)
//   ini-keys      one section of distinct tiny keys        (every key of the folder list read)
//   ini-same      one section of "a" lines                 (the same)
//   ini-sections  sections of tiny names                   (the section names listed)
//   lines-blank   a text file of line ends only            (read a line at a time)
//   lines-short   a text file of one-letter lines          (read and rewritten a line at a time)
//   reg-blank     a .reg file of line ends only            (checked, its keys cleared, imported)
//   reg-comments  a .reg file of ";" comment lines         (the same)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>

#include "bench/backup_bench_env.h"
#include "bench/peak_memory.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using benchmem::startPeak;
using benchmem::statusBytes;

namespace {

// Writes the file of a case in pieces; its size.
size_t writeCase(const fs::path& file, const std::string& kind, size_t mb) {
    std::ofstream out(file, std::ios::binary);
    const size_t bytes = mb << 20;
    std::string chunk;
    if (kind == "ini-keys" || kind == "ini-same") {
        out << "[Directory]\r\n";
        size_t done = 0;
        for (size_t i = 0; done < bytes; ++i) {
            chunk = kind == "ini-same" ? std::string("a\n") : std::to_string(i) + "\n";
            out << chunk;
            done += chunk.size();
        }
    } else if (kind == "ini-sections") {
        size_t done = 0;
        for (size_t i = 0; done < bytes; ++i) {
            chunk = "[" + std::to_string(i) + "]\n";
            out << chunk;
            done += chunk.size();
        }
    } else if (kind == "lines-short") {
        chunk.assign(1 << 20, '\n');
        for (size_t i = 0; i < chunk.size(); i += 2)
            chunk[i] = 'a';
        for (size_t i = 0; i < mb; ++i)
            out << chunk;
    } else if (kind == "reg-comments") {
        out << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Bench]\r\n";
        chunk.assign(1 << 20, '\n');
        for (size_t i = 0; i < chunk.size(); i += 2)
            chunk[i] = ';';
        for (size_t i = 0; i < mb; ++i)
            out << chunk;
    } else {
        if (kind == "reg-blank")
            out << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Bench]\r\n";
        chunk.assign(1 << 20, '\n');
        for (size_t i = 0; i < mb; ++i)
            out << chunk;
    }
    out.close();
    return static_cast<size_t>(fs::file_size(file));
}

int runCase(const std::string& kind, size_t mb) {
    const std::optional<fs::path> made = benchenv::freshPrefix("kestrune-reader-memory-bench-" + kind);
    if (!made || !benchenv::startEngine())
        return 1;
    engine::EngineState& e = engine::Engine();
    const bool reg = kind.rfind("reg-", 0) == 0;
    const std::string name = reg ? "bench.reg" : kind.rfind("lines-", 0) == 0 ? "bench.txt" : "directory.ini";
    const std::string file = engine::WorkFile(name);
    plat::forceDirectories(e.WorkDir);
    const size_t size = writeCase(*plat::resolvePath(file), kind, mb);

    std::printf("%-13s %7.1f MB", kind.c_str(), double(size) / (1 << 20));
    std::fflush(stdout);
    size_t most = 0;
    auto step = [&](const char* what, auto&& run) {
        const size_t before = startPeak();
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const size_t peak = statusBytes("VmHWM");
        most = std::max(most, peak);
        std::printf("  %s %5.2fx %5.2fs", what, double(peak > before ? peak - before : 0) / double(size),
                    benchenv::seconds(t0));
        std::fflush(stdout);
    };
    bool ok = true;
    engine::StepResult result;  // what the engine's steps said
    if (kind.rfind("ini-", 0) == 0) {
        step("parse", [&] {
            const plat::IniFile ini = plat::IniFile::fromWindowsPath(file);
            benchmark::DoNotOptimize(ini.readString("Directory", "Dir1", ""));
            benchmark::DoNotOptimize(ini.sectionLineList("Directory").size());
            ok = ini.status() == plat::ReadStatus::Ok;
        });
        step("folder list", [&] {
            engine::steps::DirList list;
            result.add(engine::steps::ReadDirList(name, list));
            benchmark::DoNotOptimize(list.values.size());
        });
        step("by line", [&] {
            const engine::LineValues lines = engine::SectionLineValues(file, "Directory");
            for (size_t i = 0; i < lines.size(); i += 997)
                benchmark::DoNotOptimize(lines.at(i));
        });
        step("names", [&] { benchmark::DoNotOptimize(plat::IniFile::fromWindowsPath(file).sectionNames().size()); });
    } else if (!reg) {
        step("read", [&] {
            size_t lines = 0;
            ok = engine::steps::ForEachTextLine(file, plat::SettingsFileCap, [&](std::string&) { ++lines; }) ==
                 plat::ReadStatus::Ok;
            benchmark::DoNotOptimize(lines);
        });
        step("rewrite", [&] {
            ok = engine::steps::RewriteTextLines(file, plat::SettingsFileCap,
                                                 [](std::string& line) {
                                                     if (!line.empty())
                                                         line[0] = 'b';
                                                 }) == plat::ReadStatus::Ok &&
                 ok;
        });
    } else {
        const std::vector<engine::steps::AllowedKey> allowed = {{"HKEY_CURRENT_USER", "Software\\Bench", true}};
        step("check", [&] { ok = engine::steps::RegFileStaysWithin(file, allowed); });
        const engine::JobReport fresh;  // a restore that has not failed
        step("clear", [&] { result.add(engine::steps::ClearKeysOf(fresh, file, allowed)); });
        step("import", [&] { result.add(engine::steps::ImportReg(fresh, file, allowed)); });
        ok = ok && result.ok();
    }
    std::printf("  peak %6.1f MB%s%s\n", double(most) / (1 << 20), ok ? "" : "  FAILED: ", result.text.c_str());
    engine::ResetEngineState();
    fs::remove_all(*made);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);  // as the program sets it (app/main.cpp)
    if (argc > 1) {
        const std::string kind = argv[1];
        const size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : kind.rfind("reg-", 0) == 0 ? 64 : 15;
        return runCase(kind, mb);
    }
    std::printf("growth of the peak resident memory over the step's start, per byte of the file:\n");
    std::fflush(stdout);
    int rc = 0;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const char* kind : {"ini-blank", "ini-keys", "ini-same", "ini-sections", "lines-blank", "lines-short",
                             "reg-blank", "reg-comments"})
        rc |= std::system(("'" + self + "' " + kind).c_str());
    return rc == 0 ? 0 : 1;
}
