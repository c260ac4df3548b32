// Registry files of a backup in the forms other tools write, restored through the real engine:
// long hex data continued over several lines comes back whole, and a file cut short inside such
// a value changes nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/registry.h"
#include "tests/support/file_client_test.h"
#include "tests/support/raw_zip.h"

using namespace engine;

namespace {

// Builds Outlook Express backups whose identity.reg holds values in regedit's wrapped hex form,
// restores them through the engine, and reads the results back from the current user's registry.
// wrappedHex writes the wrapped lines, oeBackup packs them with the ini files and a message store
// into a raw zip, and the fixture's restore and value run the job and look up one value under
// kKey. SetUp only starts the engine and makes the backup folder, so each test must write the
// archive before calling restore.
const char* const kArchive = "C:\\Backups\\wrapped.qvx";
const char* const kGuid = "{6C0A2F4E-0000-4000-8000-000000000001}";
const std::string kKey = std::string("\\identities\\") + kGuid;

// `bytes` as regedit writes hex data: at most about 80 columns, then "\" and a line indented
// by two blanks.
std::string wrappedHex(const std::string& name, const std::string& prefix, const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"" + name + "\"=" + prefix;
    // column counts the characters on the current output line. It starts after the name and
    // prefix, so "Blob" with "hex:" starts at 11.
    size_t column = out.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
        // No comma or continuation follows the last byte, so a value never ends on a dangling
        // backslash.
        if (i + 1 < bytes.size()) {
            out += ',';
            column += 3;
            // Each byte adds two digits and a comma. From 11, after 22 bytes column is 77 and the
            // line breaks.
            if (column > 76) {
                out += "\\\r\n  ";
                // The new line starts after its two-blank indent.
                column = 2;
            }
        }
    }
    return out + "\r\n";
}

ktest::RawZipFiles oeBackup(const std::string& values) {
    return {{"infobak.ini",
             "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\nItem1=Mallory\r\n[Directory]\r\nItem1=" +
                 std::string(kGuid) + "\r\n"},
            {"others.ini", "[Directory]\r\nItem1=C:\\Mail\\Mallory\r\n"},
            {"stationery.ini", "[Directory]\r\n"},
            {"Mallory\\identity.reg",
             "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER" + kKey + "]\r\n\"Username\"=\"Mallory\"\r\n" + values},
            {std::string(kGuid) + "\\Inbox.dbx", "mail"}};
}

class WrappedRegistryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        env->prefix.makeDir("C:\\Backups");
    }
    // Returns true when the job failed, so success is tested with false. Clearing the outcome
    // first keeps an earlier job's error text out of this one.
    bool restore() {
        ClearEngineOutcome();
        return ktest::runRestore(kArchive, ClientOutlookExpress, ktest::rows({{"Mallory", true}}),
                                 ktest::itemRows(ClientOutlookExpress, {1}));
    }
    // Returns nothing when the key is absent, so has_value also tells whether the identity's key
    // exists at all.
    std::optional<plat::RegValue> value(const std::string& name) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (!reg.openKeyReadOnly(kKey))
            return std::nullopt;
        return reg.readValue(name);
    }
    std::optional<ktest::EngineOnPrefix> env;
};

TEST_F(WrappedRegistryFiles, LongHexValuesComeBackWhole) {
    std::vector<uint8_t> blob(1000);
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = uint8_t(i * 7);
    const std::string text = "%USERPROFILE%\\Local Settings\\Application Data\\Identities\\" + std::string(kGuid);
    std::vector<uint8_t> expand(text.begin(), text.end());
    // hex(2) data carries its terminating zero. The test expects the restored text without it.
    expand.push_back(0);
    ktest::makeRawZip(env->host(kArchive), oeBackup(wrappedHex("Blob", "hex:", blob) +
                                                    wrappedHex("Path", "hex(2):", expand) + "\"After\"=\"x\"\r\n"));
    EXPECT_FALSE(restore()) << Engine().LastErrorText;
    ASSERT_TRUE(value("Blob").has_value());
    EXPECT_EQ(value("Blob")->data, blob);
    ASSERT_TRUE(value("Path").has_value());
    EXPECT_EQ(value("Path")->type, plat::REG_EXPAND_SZ);
    EXPECT_EQ(value("Path")->text, text);
    EXPECT_EQ(value("After")->text, "x");
}

TEST_F(WrappedRegistryFiles, AValueCutShortChangesNothing) {
    // A first, whole restore sets "Mine" as the baseline the cut-short file must leave alone.
    ktest::makeRawZip(env->host(kArchive), oeBackup("\"Username\"=\"Mallory\"\r\n\"Mine\"=\"kept\"\r\n"));
    ASSERT_FALSE(restore()) << Engine().LastErrorText;
    ASSERT_EQ(value("Mine")->text, "kept");
    // The hex line ends in a continuation, but the next line starts a new value, so Blob is cut
    // short.
    ktest::makeRawZip(env->host(kArchive), oeBackup("\"Blob\"=hex:01,02,\\\r\n\"After\"=\"x\"\r\n"));
    EXPECT_TRUE(restore());
    EXPECT_NE(Engine().LastErrorText.find("identity.reg"), std::string::npos) << Engine().LastErrorText;
    EXPECT_EQ(value("Mine")->text, "kept");
    // Neither the cut value nor the one after it is written: the file is refused as a whole.
    EXPECT_FALSE(value("Blob").has_value());
    EXPECT_FALSE(value("After").has_value());
}

}  // namespace
