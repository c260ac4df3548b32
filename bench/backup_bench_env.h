// What the backup benchmarks share: a fresh prefix in a folder of their own, the engine on the
// real archive library, and the timing of the backup against `zip` on the same files.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/IORegistry.h"
#include "engine/BackupContents.h"
#include "engine/Catalogue.h"
#include "engine/EngineState.h"
#include "engine/ProductFiles.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"

namespace benchenv {

// What the Restore page reads of a backup, with every identity and every item it holds ticked.
struct ReadBackup {
    engine::TClientCode code{};
    std::vector<std::string> identities;
    engine::TSelectedArray ids, its;
};

inline ReadBackup readWholeBackup(const std::string& archive) {
    ReadBackup r;
    r.code = engine::ReadBackupClientCode(archive);
    std::vector<bool> available;
    uint8_t itemCount = 0;
    std::vector<std::string> itemNames;
    bool wrong = false;
    engine::ListBackupContents(r.code, archive, available, itemCount, r.identities, itemNames, wrong);
    for (const std::string& n : r.identities)
        r.ids.push_back({true, n});
    for (size_t k = 0; k < itemNames.size(); ++k)
        r.its.push_back({k < available.size() && available[k], itemNames[k]});
    return r;
}

inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The command line most benchmarks take: one size (a count, megabytes) and "--keep" (the prefix
// stays for a look afterwards).
struct SizeAndKeep {
    size_t size;
    bool keep = false;
};

inline SizeAndKeep sizeAndKeep(int argc, char** argv, size_t size) {
    SizeAndKeep args{size};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--keep")
            args.keep = true;
        else
            args.size = std::strtoul(argv[i], nullptr, 10);
    }
    return args;
}

// Empties the folder `name` below $KESTRUNE_BENCH_DIR (or the temporary folder) and makes a
// prefix in it, which WINEPREFIX then names. The folder; nullopt (with a message) on failure.
inline std::optional<std::filesystem::path> freshPrefix(const std::string& name) {
    const char* base = std::getenv("KESTRUNE_BENCH_DIR");
    const std::filesystem::path root =
        std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) / name;
    std::filesystem::remove_all(root);
    const std::filesystem::path prefix = root / "prefix";
    setenv("WINEPREFIX", prefix.c_str(), 1);
    std::string error;
    if (!plat::ensurePrefixSkeleton(prefix, &error)) {
        std::fprintf(stderr, "cannot make the prefix: %s\n", error.c_str());
        return std::nullopt;
    }
    return root;
}

// Names `winFolder` as the user's Favorites shell folder and makes it; its host path.
inline std::filesystem::path makeFavoritesFolder(const std::string& winFolder) {
    {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        reg.openKey(plat::kShellFoldersKey, true);
        reg.writeString("Favorites", winFolder);
    }
    plat::forceDirectories(winFolder);
    return *plat::resolvePath(winFolder);
}

// The engine's work folder, registry exporter and the real archive library from the build's
// bin folder; false (with a message) when the library cannot be loaded.
inline bool startEngine() {
    engine::EngineState& e = engine::Engine();
    e.WorkDir = plat::tempDir();
    e.RegExporter = std::make_shared<TIORegistry>();
    const std::filesystem::path lib = product::programFolder().parent_path() / "bin" / product::ArchiveLibraryFile;
    if (engine::LoadSqxLibrary(e.SqxBinding, lib.string())) {
        std::fprintf(stderr, "cannot load %s\n", lib.c_str());
        return false;
    }
    return true;
}

// Runs `run` (the backup) and then the shell command `zipCommand`, each timed. False (with a
// message) when the backup or zip failed.
template <class Run>
bool timeBackupAndZip(Run&& run, const std::string& zipCommand, double& backup, double& zip) {
    auto t0 = std::chrono::steady_clock::now();
    run();
    backup = seconds(t0);
    const engine::EngineState& e = engine::Engine();
    if (e.OperationFailed) {
        std::fprintf(stderr, "backup failed: %s\n", e.LastErrorText.c_str());
        return false;
    }
    t0 = std::chrono::steady_clock::now();
    const int rc = std::system(zipCommand.c_str());
    zip = seconds(t0);
    if (rc != 0) {
        std::fprintf(stderr, "zip failed\n");
        return false;
    }
    return true;
}

}  // namespace benchenv
