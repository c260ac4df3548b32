// Memory of a restore's registry import: a generated .reg file goes through the steps a restore
// takes (the whole-file check, the clearing of its keys, the import), then a later run changes one
// small value of the same hive (the hive parsed from its file and written back); between them the
// imported string values are read back. For each step it
// prints how far the process's peak resident memory rose above what it held before, as a multiple
// of the .reg file's size.
//
//   bench_reg_memory                      every case below, each in a process of its own
//   bench_reg_memory string [MB]          one string value of MB megabytes (200)
//   bench_reg_memory hex [MB]             one hex: value on one line of MB megabytes (100)
//   bench_reg_memory hexwrapped [MB]      the same as regedit wraps it, 25 bytes a line (100)
//   bench_reg_memory values [N]           N small values in one key (2 000 000)
//   bench_reg_memory keys [N]             N keys without values (2 000 000)
//   bench_reg_memory keyname [MB]         one key whose name is MB megabytes long (50)
//   bench_reg_memory valuename [MB]       one value whose name is MB megabytes long (50)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "bench/backup_bench_env.h"
#include "bench/peak_memory.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "platform/hive.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using benchmem::startPeak;
using benchmem::statusBytes;

namespace {

const std::string kKey = "identities\\{6C0A2F4E-0000-4000-8000-000000000001}";

// Writes the .reg file of a case in pieces (never whole in memory); its size.
size_t writeCase(const fs::path& file, const std::string& kind, size_t amount) {
    std::ofstream out(file, std::ios::binary);
    out << "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\" << kKey << "]\r\n\"Username\"=\"Mallory\"\r\n";
    const size_t bytes = amount << 20;
    if (kind == "string") {
        out << "\"big\"=\"";
        const std::string chunk(1 << 20, 'A');
        for (size_t i = 0; i < amount; ++i)
            out << chunk;
        out << "\"\r\n";
    } else if (kind == "hex") {
        out << "\"big\"=hex:";
        std::string chunk;
        for (size_t i = 0; i < (1 << 18); ++i)
            chunk += "5a,";
        for (size_t done = 0; done < bytes; done += chunk.size())
            out << chunk;
        out << "5a\r\n";
    } else if (kind == "hexwrapped") {
        out << "\"big\"=hex:";
        std::string line;
        for (int i = 0; i < 25; ++i)
            line += "5a,";
        line += "\\\r\n  ";
        for (size_t done = 0; done < bytes; done += line.size())
            out << line;
        out << "5a\r\n";
    } else if (kind == "values") {
        for (size_t i = 0; i < amount; ++i)
            out << "\"v" << i << "\"=dword:00000001\r\n";
    } else if (kind == "valuename") {
        out << "\"";
        const std::string chunk(1 << 20, 'N');
        for (size_t i = 0; i < amount; ++i)
            out << chunk;
        out << "\"=\"1\"\r\n";
    } else if (kind == "keyname") {
        out << "[HKEY_CURRENT_USER\\" << kKey << "\\";
        const std::string chunk(1 << 20, 'K');
        for (size_t i = 0; i < amount; ++i)
            out << chunk;
        out << "]\r\n\"v\"=\"1\"\r\n";
    } else if (kind == "keys") {
        for (size_t i = 0; i < amount; ++i)
            out << "[HKEY_CURRENT_USER\\" << kKey << "\\k" << i << "]\r\n";
    }
    out.close();
    return static_cast<size_t>(fs::file_size(file));
}

int runCase(const std::string& kind, size_t amount) {
    const std::optional<fs::path> made = benchenv::freshPrefix("kestrune-reg-memory-bench-" + kind);
    if (!made || !benchenv::startEngine())
        return 1;
    const std::string file = "C:\\big.reg";
    const size_t size = writeCase(*plat::resolvePath(file), kind, amount);
    const std::vector<engine::steps::AllowedKey> allowed = {{"HKEY_CURRENT_USER", kKey, true}};

    const double mb = double(size) / (1 << 20);
    std::printf("%-10s %8.1f MB", kind.c_str(), mb);
    std::fflush(stdout);
    size_t most = 0;  // the highest peak of any step
    auto step = [&](auto&& run) {
        const size_t before = startPeak();
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const size_t peak = statusBytes("VmHWM");
        most = std::max(most, peak);
        std::printf("  %5.2fx %5.1fs", double(peak > before ? peak - before : 0) / double(size), benchenv::seconds(t0));
        std::fflush(stdout);
    };
    bool within = false;
    step([&] { within = engine::steps::RegFileStaysWithin(file, allowed); });
    const engine::JobReport fresh;  // a restore that has not failed
    engine::StepResult result;
    step([&] { result.add(engine::steps::ClearKeysOf(fresh, file, allowed)); });
    const size_t start = startPeak();
    step([&] { result.add(engine::steps::ImportReg(fresh, file, allowed)); });
    // What the imported hive itself keeps (the cached hive, after the import's passing needs).
    malloc_trim(0);
    const size_t held = statusBytes("VmRSS");
    std::printf(" (keeps %4.2fx)", double(held > start ? held - start : 0) / double(size));
    // Some restores then read every string value they imported (to keep the paths in them within
    // the restore's folders).
    step([&] {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (reg.openKeyReadOnly("\\" + kKey))
            for (const std::string& name : reg.valueNames())
                benchmark::DoNotOptimize(reg.readString(name));
    });
    // A later run: the hive is read from its file and written back with one small change (after
    // the moment in which a just written file is compared by its content).
    plat::clearHiveCache();
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    step([&] {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        reg.openKey("\\Software\\Bench", true);
        reg.writeString("Touched", "yes");
    });
    const fs::path userReg = fs::path(std::getenv("WINEPREFIX")) / "user.reg";
    std::printf("  hive %7.1f MB  peak %7.1f MB%s%s\n", double(fs::file_size(userReg)) / (1 << 20),
                double(most) / (1 << 20), within && result.ok() ? "" : "  FAILED: ", result.text.c_str());
    engine::ResetEngineState();
    fs::remove_all(*made);
    return within && result.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);  // as the program sets it (app/main.cpp)
    if (argc > 1) {
        const std::string kind = argv[1];
        const bool many = kind == "values" || kind == "keys";
        size_t amount = argc > 2                                     ? std::strtoul(argv[2], nullptr, 10)
                        : kind == "string"                           ? 200
                        : (kind == "keyname" || kind == "valuename") ? 50
                        : many                                       ? 2000000
                                                                     : 100;
        return runCase(kind, amount);
    }
    std::printf("growth of the peak resident memory over the step's start, per byte of the .reg file:\n");
    std::printf("%-10s %11s  %-13s  %-13s  %-27s  %-13s  %-13s\n", "case", "file", "check", "clear", "import",
                "read back", "later change");
    std::fflush(stdout);
    int rc = 0;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const char* kind : {"string", "hex", "hexwrapped", "values", "keys", "keyname", "valuename"})
        rc |= std::system(("'" + self + "' " + kind).c_str());
    return rc == 0 ? 0 : 1;
}
