// Imports a registry file whose one key holds many values (100 000 by default) the way a restore
// does: the whole-file check, then the import into the key; then again over the values now there
// (the key's values cleared first, as a restore replaces them). Prints the times of each step.
//
//   bench_reg_import [values] [--keep]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/backup_bench_env.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using benchenv::seconds;

int main(int argc, char** argv) {
    const auto [count, keep] = benchenv::sizeAndKeep(argc, argv, 100000);
    const std::optional<fs::path> made = benchenv::freshPrefix("kestrune-reg-import-bench");
    if (!made || !benchenv::startEngine())
        return 1;

    const std::string key = "identities\\{6C0A2F4E-0000-4000-8000-000000000001}";
    std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\" + key + "]\r\n";
    for (size_t i = 0; i < count; ++i)
        text += "\"v" + std::to_string(i) + "\"=dword:00000001\r\n";
    const std::string file = "C:\\values.reg";
    {
        std::FILE* f = std::fopen(plat::resolvePath(file)->c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::printf("%zu values in one key: %zu bytes\n", count, text.size());
    const std::vector<engine::steps::AllowedKey> allowed = {{"HKEY_CURRENT_USER", key, false}};

    for (const char* pass : {"into an empty key", "over the same values"}) {
        engine::ClearEngineOutcome();
        auto t0 = std::chrono::steady_clock::now();
        const bool within = engine::steps::RegFileStaysWithin(file, allowed);
        const double check = seconds(t0);
        t0 = std::chrono::steady_clock::now();
        const engine::JobReport fresh;  // a restore that has not failed
        engine::StepResult result = engine::steps::ClearKeysOf(fresh, file, allowed);
        const double clear = seconds(t0);
        t0 = std::chrono::steady_clock::now();
        result.add(engine::steps::ImportReg(fresh, file, allowed));
        const double import = seconds(t0);
        std::printf("%s: check %.3f s, clear %.3f s, import %.3f s, total %.3f s%s%s\n", pass, check, clear, import,
                    check + clear + import, within && result.ok() ? "" : " FAILED: ", result.text.c_str());
    }
    plat::Registry reg(plat::RegRoot::CurrentUser);
    const bool all = reg.openKeyReadOnly("\\" + key) && reg.valueNames().size() == count;
    std::printf("values in the key: %s\n", all ? "all" : "MISSING");
    engine::ResetEngineState();
    if (!keep)
        fs::remove_all(*made);
    return all ? 0 : 1;
}
