// Hive files of a lived-in prefix: a generated 5 MB user.reg is loaded, one value changed and
// the file saved (locked, atomic, fsync), and an unchanged hive is opened again (no parse).
// Target: load plus save of 5 MB under 100 ms.
#include "platform/hive.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Keys of many programs with the value forms Wine writes, in Wine's order, up to `bytes`.
std::string generateUserReg(size_t bytes) {
    std::string s =
        "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
    char line[512];
    for (int vendor = 0; s.size() < bytes; ++vendor) {
        for (int app = 0; app < 10 && s.size() < bytes; ++app) {
            for (int k = 0; k < 10 && s.size() < bytes; ++k) {
                std::snprintf(
                    line, sizeof line,
                    "\n[Software\\\\Vendor%04d\\\\Application%02d\\\\Settings%02d] 1797506788\n#time=1dd8e19756fd15e\n",
                    vendor, app, k);
                s += line;
                std::snprintf(line, sizeof line,
                              "\"InstallPath\"=\"C:\\\\Program Files\\\\Vendor%04d\\\\Application%02d\\\\\"\n", vendor,
                              app);
                s += line;
                s += "\"DataPath\"=str(2):\"%APPDATA%\\\\Vendor\\\\Data\"\n";
                std::snprintf(line, sizeof line, "\"Count\"=dword:%08x\n\"Window\"=hex:", k * 17);
                s += line;
                for (int b = 0; b < 60; ++b) {
                    std::snprintf(line, sizeof line, "%02x%s", (b * 7 + k) & 0xff, b < 59 ? "," : "\n");
                    s += line;
                    if (b == 20 || b == 45)
                        s += "\\\n  ";
                }
                s += "\"Recent\"=str(7):\"C:\\\\a.txt\\0C:\\\\b.txt\\0\"\n";
                s += "\"Caption\"=\"M\\xfcller \\\"quoted\\\" text\"\n";
            }
        }
    }
    return s;
}

struct BenchHive {
    fs::path dir, file;
    std::string text;
    BenchHive() {
        char tmpl[] = "/tmp/kestrune-bench-hive-XXXXXX";
        dir = mkdtemp(tmpl);
        file = dir / "user.reg";
        text = generateUserReg(5u << 20);
        std::ofstream(file, std::ios::binary) << text;
        ageFile();
    }
    ~BenchHive() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // An old modification time: the cache trusts the file's identity without looking inside.
    void ageFile() const {
        struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
};

BenchHive& hive() {
    static BenchHive h;
    return h;
}

const char* const kKey = "Software\\Vendor0003\\Application04\\Settings05";

void BM_ParseText(benchmark::State& state) {
    const std::string& text = hive().text;
    for (auto _ : state) {
        plat::Hive h(text);
        benchmark::DoNotOptimize(h.keyCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseText)->Unit(benchmark::kMillisecond);

void BM_ChangeAndWriteText(benchmark::State& state) {
    plat::Hive h(hive().text);
    uint32_t n = 0;
    for (auto _ : state) {
        ++n;
        h.setValue(kKey, "Count", plat::REG_DWORD, {uint8_t(n), uint8_t(n >> 8), 0, 0});
        std::string out = h.text();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ChangeAndWriteText)->Unit(benchmark::kMillisecond);

// The whole road of one write to a hive nobody has read yet: read and parse the file, change
// one value, write a temporary file, fsync, rename, under the lock.
void BM_LoadChangeSave5MB(benchmark::State& state) {
    BenchHive& b = hive();
    uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plat::clearHiveCache();
        state.ResumeTiming();
        ++n;
        bool ok = plat::changeHive(b.file, [&](plat::Hive& h) {
            h.setValue(kKey, "Count", plat::REG_DWORD, {uint8_t(n), uint8_t(n >> 8), 0, 0});
            return plat::HiveEdit::Changed;
        });
        if (!ok)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.text.size()));
    b.ageFile();
}
BENCHMARK(BM_LoadChangeSave5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening an unchanged hive again: a stat of the file, no parse.
void BM_ReopenUnchanged5MB(benchmark::State& state) {
    BenchHive& b = hive();
    b.ageFile();
    plat::clearHiveCache();
    plat::readHive(b.file, [](const plat::Hive&) {});
    const uint64_t parses = plat::hiveParseCount();
    for (auto _ : state) {
        std::optional<plat::HiveValue> v;
        plat::readHive(b.file, [&](const plat::Hive& h) { v = h.value(kKey, "InstallPath"); });
        benchmark::DoNotOptimize(v);
    }
    state.counters["parses"] = static_cast<double>(plat::hiveParseCount() - parses);
}
BENCHMARK(BM_ReopenUnchanged5MB)->Unit(benchmark::kMicrosecond);

// A read through the registry accessor on a prefix whose user.reg is the 5 MB hive.
void BM_RegistryReadString5MB(benchmark::State& state) {
    BenchHive& b = hive();
    b.ageFile();
    setenv("WINEPREFIX", b.dir.c_str(), 1);
    plat::clearHiveCache();
    for (auto _ : state) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        reg.openKeyReadOnly(std::string("\\") + kKey);
        benchmark::DoNotOptimize(reg.readString("InstallPath"));
    }
}
BENCHMARK(BM_RegistryReadString5MB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
