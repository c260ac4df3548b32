// Sets up the backup engine for a test: its state reset with a recording UI seam, and on a fresh
// fixture prefix also the work folder, registry exporter and the real archive library from the
// build's bin folder.
// Header-only: only the engine suite includes it.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/IORegistry.h"
#include "engine/ArchiveQueue.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/run_capture.h"

namespace ktest {

// The engine's state and archive queue reset, with a recording UI seam, for the life of the
// object; reset again at its end. A member declared after a fixture's prefix, so that the engine
// lets go of the prefix first.
class EngineReset {
public:
    EngineReset() {
        engine::ResetEngineState();
        engine::ResetArchiveQueue();
        ui = std::make_shared<engine::RecordingEngineUi>();
        engine::SetUi(ui);
    }
    ~EngineReset() {
        engine::SetUi(nullptr);
        engine::ResetEngineState();
        engine::ResetArchiveQueue();
    }
    EngineReset(const EngineReset&) = delete;
    EngineReset& operator=(const EngineReset&) = delete;

    std::shared_ptr<engine::RecordingEngineUi> ui;
};

class EngineOnPrefix {
public:
    EngineOnPrefix() {
        engine::EngineState& e = engine::Engine();
        e.WorkDir = plat::tempDir();
        e.RegExporter = std::make_shared<TIORegistry>();
        libraryMissing = engine::LoadSqxLibrary(e.SqxBinding, std::string(KESTRUNE_BIN_DIR) + "/libsqx.so");
    }

    FixturePrefix prefix;
    EngineReset reset;
    std::shared_ptr<engine::RecordingEngineUi> ui = reset.ui;
    bool libraryMissing = true;

    std::string appData() const { return "C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming"; }
    std::string workDir() const { return engine::Engine().WorkDir; }
    std::filesystem::path host(const std::string& winPath) const { return prefix.host(winPath); }
};

// Replaces a fixture's engine by a fresh one on a new prefix; whether the archive library loaded.
inline bool restartEngine(std::optional<EngineOnPrefix>& env) {
    env.reset();
    env.emplace();
    return !env->libraryMissing;
}

// Makes a ZIP archive at `zipFile` holding `files` (stored name with '/', content) with the
// zip tool, the way a foreign or hand-made backup file would be made.
inline void makeZip(const std::filesystem::path& zipFile,
                    const std::vector<std::pair<std::string, std::string>>& files) {
    const std::filesystem::path dir = makeTempDir("zipsrc");
    std::string names;
    for (const auto& [name, content] : files) {
        writeHostFile(dir / name, content);
        names += " '" + name + "'";
    }
    std::filesystem::remove(zipFile);
    std::filesystem::create_directories(zipFile.parent_path());
    const std::string cmd = "cd '" + dir.string() + "' && zip -q -X '" + zipFile.string() + "'" + names;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::filesystem::remove_all(dir);
}

}  // namespace ktest
