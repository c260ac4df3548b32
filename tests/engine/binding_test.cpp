// Loading the archive library and binding its 13 exports; the failure path when any is missing;
// the guarded wrappers on an empty binding.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "engine/SqxBinding.h"
#include "tests/engine/stub_library.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/oe_engine.h"

namespace {

namespace fs = std::filesystem;

const std::string kLibrary = std::string(KESTRUNE_BIN_DIR) + "/libsqx.so";

std::vector<const void*> entryPoints(const engine::TSqxLibrary& b) {
    std::vector<const void*> v;
#define KES_COLLECT(name) v.push_back(reinterpret_cast<const void*>(b.name));
    SQX_FOR_EACH_EXPORT(KES_COLLECT)
#undef KES_COLLECT
    return v;
}

bool allZero(const engine::TSqxLibrary& b) {
    if (b.Module)
        return false;
    for (const void* p : entryPoints(b))
        if (p)
            return false;
    return true;
}

TEST(SqxBinding, RealLibraryBindsAllExports) {
    engine::TSqxLibrary b;
    ASSERT_FALSE(engine::LoadSqxLibrary(b, kLibrary)) << dlerror();
    EXPECT_NE(b.Module, nullptr);
    auto eps = entryPoints(b);
    ASSERT_EQ(eps.size(), 13u);
    for (size_t i = 0; i < eps.size(); ++i)
        EXPECT_NE(eps[i], nullptr) << i;
    // The entry points are the library's own functions.
    EXPECT_EQ(reinterpret_cast<void*>(b.SqxAddFiles), dlsym(b.Module, "SqxAddFiles"));
    engine::UnloadSqxLibrary(b);
    EXPECT_TRUE(allZero(b));
}

TEST(SqxBinding, MissingLibraryFails) {
    const fs::path dir = ktest::makeTempDir("nolib");
    for (const std::string& path : {(dir / "libsqx.so").string(), (dir / "not-a-library.so").string()}) {
        if (path.find("not-a") != std::string::npos)
            std::ofstream(path) << "plain text";
        engine::TSqxLibrary b;
        b.Module = reinterpret_cast<void*>(1);  // whatever was there before is dropped
        EXPECT_TRUE(engine::LoadSqxLibrary(b, path)) << path;
        EXPECT_TRUE(allZero(b));
    }
    fs::remove_all(dir);
}

// Every one of the 13 exports is required, also those the program never calls.
TEST(SqxBinding, AnyMissingExportFails) {
    const fs::path dir = ktest::makeTempDir("stubs");
    const std::string full = ktest::buildStubLibrary(dir, "");
    ASSERT_FALSE(full.empty()) << "compiler not available";
    engine::TSqxLibrary ok;
    EXPECT_FALSE(engine::LoadSqxLibrary(ok, full));
    engine::UnloadSqxLibrary(ok);

    const std::vector<std::string> names = SQX_EXPORT_NAME_LIST;
    for (const std::string& missing : names) {
        const std::string lib = ktest::buildStubLibrary(dir, missing);
        ASSERT_FALSE(lib.empty()) << missing;
        engine::TSqxLibrary b;
        EXPECT_TRUE(engine::LoadSqxLibrary(b, lib)) << missing;
        EXPECT_TRUE(allZero(b)) << missing;
    }
    fs::remove_all(dir);
}

TEST(SqxBinding, WrappersOnAnEmptyBinding) {
    engine::TSqxLibrary b;
    TSqxFileList list{};
    TSqxArcFileList arc{};
    TSqxArchiveInfo info{};
    TSqxCompressOptions create{};
    TSqxExtractOptions extract{};
    engine::SqxLibInitFileList(b, list);
    engine::SqxLibDoneFileList(b, list);
    engine::SqxLibInitArcFileList(b, arc);
    engine::SqxLibDoneArcFileList(b, arc);
    EXPECT_EQ(arc.Head, nullptr);
    EXPECT_EQ(engine::SqxLibAddFileList(b, "x", list), -1);
    EXPECT_EQ(engine::SqxLibAddFiles(b, "C:\\x.qvx", list, create, nullptr, 0), -1);
    EXPECT_EQ(engine::SqxLibExtractFiles(b, "C:\\x.qvx", list, extract, nullptr, 0), -1);
    EXPECT_EQ(engine::SqxLibListFiles(b, "C:\\x.qvx", list, arc, info, extract, nullptr, 0), -1);
}

class EngineStartUp : public ::testing::Test {
protected:
    void TearDown() override { SetMsgLoaded(false); }
    ktest::FixturePrefix prefix;
    ktest::EngineReset engineReset;
    std::shared_ptr<engine::RecordingEngineUi> ui = engineReset.ui;
};

// The test program's folder holds no archive library: the start-up failure path.
TEST_F(EngineStartUp, NoLibraryInTheProgramFolder) {
    ASSERT_FALSE(fs::exists(fs::path(KESTRUNE_BIN_DIR).parent_path() / "tests" / "libsqx.so"));
    EXPECT_FALSE(engine::InitBackupEngine());
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "SQX.DLL not found! Reinstall Kestrune!");
    EXPECT_EQ(ui->boxes[0].buttons, plat::MsgButtons::Ok);
    EXPECT_EQ(ui->boxes[0].icon, plat::MsgIcon::Error);
    EXPECT_TRUE(allZero(engine::Engine().SqxBinding));
}

TEST_F(EngineStartUp, LibraryWithAMissingExport) {
    const fs::path dir = ktest::makeTempDir("stubs");
    const std::string lib = ktest::buildStubLibrary(dir, "SqxRepairFiles");
    ASSERT_FALSE(lib.empty());
    EXPECT_FALSE(engine::InitBackupEngine(lib));
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "SQX.DLL not found! Reinstall Kestrune!");
    fs::remove_all(dir);
}

}  // namespace
