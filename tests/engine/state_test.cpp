// Engine start-up, the path helpers and the option records the engine fills for the library.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "components/LngINISupp.h"
#include "engine/ArchiveQueue.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "platform/paths.h"
#include "platform/run_tag.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/oe_engine.h"

namespace {

namespace fs = std::filesystem;

TEST(EngineHelpers, StripLastPathPart) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\a\\b", "C:\\a"}, {"C:\\a\\", "C:\\a"},
        {"abc", "abc"},        {"", ""},
        {"\\x", ""},           {"C:\\Program Files\\Pmail\\MAIL\\ann", "C:\\Program Files\\Pmail\\MAIL"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(engine::StripLastPathPart(in), out) << in;
}

class EngineStateTest : public ::testing::Test {
protected:
    void TearDown() override { SetMsgLoaded(false); }
    ktest::FixturePrefix prefix;
    ktest::EngineReset engineReset;
    std::shared_ptr<engine::RecordingEngineUi> ui = engineReset.ui;
};

TEST_F(EngineStateTest, StartUpSetsWorkFolderMessagesAndLibrary) {
    prefix.addUserReg("[Environment] 0\n\"TEMP\"=\"C:\\\\TEMP\\\\\"\n");
    prefix.makeDir("C:\\TEMP");
    const fs::path lng = prefix.dir() / "English.lng";
    ASSERT_TRUE(WriteBuiltInEnglish(lng));
    engine::Engine().LanguageFile = lng.string();
    ASSERT_TRUE(engine::InitBackupEngine(std::string(KESTRUNE_BIN_DIR) + "/libsqx.so"));
    const engine::EngineState& e = engine::Engine();
    // A folder of its own below the temporary folder (no trailing backslash).
    EXPECT_TRUE(e.WorkDir.starts_with("C:\\TEMP\\kestrune-" + plat::ownRunTag() + "-")) << e.WorkDir;
    EXPECT_TRUE(plat::directoryExists(e.WorkDir));
    ASSERT_TRUE(e.MsgIni);
    EXPECT_EQ(e.MsgIni->FileName, lng.string());
    EXPECT_TRUE(MsgLoaded());
    EXPECT_EQ(engine::EngineMessage("Message16"), "Access denied!");
    EXPECT_NE(e.SqxBinding.Module, nullptr);
    EXPECT_TRUE(ui->boxes.empty());
    // A later change of the language file does not reach the engine's reader.
    engine::Engine().LanguageFile = "other.lng";
    EXPECT_EQ(e.MsgIni->FileName, lng.string());
}

// Every run works in a folder of its own, which only its owner may enter; folders that killed runs
// left behind go when the next run starts, those of runs still working and other names stay.
TEST_F(EngineStateTest, EachRunWorksInAFolderOfItsOwn) {
    prefix.addUserReg("[Environment] 0\n\"TEMP\"=\"C:\\\\TEMP\"\n");
    const std::string live = "kestrune-" + plat::ownRunTag() + "-Ab12Cd";
    const std::vector<std::string> ended = {
        "kestrune-999999999-1-zz99Xy",                           // no such process
        "kestrune-" + std::to_string(::getpid()) + "-1-Qq11Rr",  // this id, another start
    };
    const std::vector<std::string> others = {"kestrune-notes", "kestrune-1-2-toolong", live, "infobak.ini"};
    for (const std::string& name : ended)
        prefix.writeFile("C:\\TEMP\\" + name + "\\infobak.ini", "[Backup]\r\nEmailClient=Favorites\r\n");
    for (const std::string& name : others)
        prefix.writeFile("C:\\TEMP\\" + name, "kept");

    const std::string first = engine::MakeWorkFolder();
    ASSERT_TRUE(first.starts_with("C:\\TEMP\\kestrune-" + plat::ownRunTag() + "-")) << first;
    const fs::path host = prefix.host(first);
    ASSERT_TRUE(fs::is_directory(host));
    EXPECT_EQ(fs::status(host).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const std::string& name : ended)
        EXPECT_FALSE(fs::exists(prefix.host("C:\\TEMP\\" + name))) << name;
    for (const std::string& name : others)
        EXPECT_EQ(ktest::readHostFile(prefix.host("C:\\TEMP\\" + name)), "kept") << name;

    // A second start in the same process leaves no folder of the first behind.
    const std::string second = engine::MakeWorkFolder();
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(host));
    EXPECT_TRUE(fs::is_directory(prefix.host(second)));
}

TEST_F(EngineStateTest, StartEngineJobClearsTheStopRequest) {
    engine::EngineState& e = engine::Engine();
    e.AbortRequested = 1;
    e.OperationAborted = true;
    e.OperationFailed = true;
    e.LastErrorText = "earlier";
    engine::StartEngineJob();
    EXPECT_EQ(e.AbortRequested, 0);
    EXPECT_FALSE(e.OperationAborted);
    // Failures of an earlier job of the same run stay visible.
    EXPECT_TRUE(e.OperationFailed);
    EXPECT_EQ(e.LastErrorText, "earlier");
}

TEST_F(EngineStateTest, MakeFolderOrRelocate) {
    prefix.makeDir("C:\\Existing");
    // E: points at a folder that does not exist: nothing can be created on it.
    prefix.addDrive('e', prefix.dir() / "no-such-target");
    struct Case {
        std::string path, start, expected;
        bool created;
    };
    const std::vector<Case> cases = {
        {"C:\\Existing", "old", "C:\\Existing", false},
        {"C:\\Existing\\New", "old", "C:\\Existing\\New", true},
        {"E:\\x\\y", "old", "C:\\x\\y", false},  // moved to the first fixed drive, not created
        {"e:\\x", "old", "C:\\x", false},
        {"x\\y", "old", "old", false},  // no drive letter: nothing moves
        {"\\\\server\\share\\x", "old", "old", false},
    };
    for (const Case& c : cases) {
        std::string result = c.start;
        engine::MakeFolderOrRelocate(c.path, result);
        EXPECT_EQ(result, c.expected) << c.path;
        if (c.created) {
            EXPECT_TRUE(plat::directoryExists(c.path)) << c.path;
        }
    }
    EXPECT_FALSE(plat::directoryExists("C:\\x\\y"));
    EXPECT_FALSE(plat::directoryExists("C:\\x"));
}

TEST_F(EngineStateTest, CreateOptionsFromTheEngineOptions) {
    engine::EngineState& e = engine::Engine();
    e.WorkDir = "C:\\TEMP";
    e.ArchivePassword = "pässword";
    e.SplitVolumes = true;
    const std::vector<std::pair<int, uint32_t>> sizes = {{0, 1357664}, {1, 9}, {2, 11}, {3, 12},
                                                         {4, 13},      {5, 0}, {-1, 0}};
    for (const auto& [index, value] : sizes) {
        e.VolumeSizeIndex = index;
        engine::BeginArchiveCreate();
        const TSqxCompressOptions& o = engine::Queue().CreateOptions;
        EXPECT_EQ(o.VolumeSize, value) << index;
        EXPECT_EQ(o.RecordSize, 3740u);
        EXPECT_EQ(o.Option4, 3u);
        EXPECT_EQ(o.Option16, 1u);
        EXPECT_EQ(o.Option32, 1u);
        EXPECT_EQ(o.Option1404, 1u);
        EXPECT_EQ(o.Split, 1u);
        EXPECT_STREQ(o.Password, "pässword");
        EXPECT_STREQ(o.WorkFolder, "C:\\TEMP");
        engine::EndArchiveFileList();
    }
    e.SplitVolumes = false;
    e.ArchivePassword.clear();
    engine::BeginArchiveCreate();
    EXPECT_EQ(engine::Queue().CreateOptions.Split, 0u);
    EXPECT_STREQ(engine::Queue().CreateOptions.Password, "");
    // Every byte not named is zero.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&engine::Queue().CreateOptions);
    for (size_t i = 1420; i < sizeof(TSqxCompressOptions); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(EngineStateTest, ExtractOptionsFlatAndNested) {
    engine::Engine().WorkDir = "C:\\TEMP";
    engine::BeginArchiveExtract();
    const TSqxExtractOptions& o = engine::Queue().ExtractOptions;
    EXPECT_EQ(o.RecordSize, 828u);
    EXPECT_EQ(o.Option4, 1u);
    EXPECT_EQ(o.KeepFolders, 0u);
    EXPECT_STREQ(o.OutputFolder, "C:\\TEMP");
    engine::BeginNestedExtract();
    EXPECT_EQ(engine::Queue().ExtractOptions.KeepFolders, 1u);
}

}  // namespace
