// Backs up an Outlook Express identity whose message store holds generated .dbx-like files
// (1 GB by default) through the engine and the real archive library, and zips the same store
// folder with `zip -r -6`, in the same run. Prints both times and their ratio (target <= 1.15).
//
//   bench_oe_backup [megabytes] [--keep]
// The prefix is made in a temporary folder (or $KESTRUNE_BENCH_DIR) and removed afterwards.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/backup_bench_env.h"
#include "engine/ArchiveQueue.h"
#include "engine/Dispatch.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using benchenv::seconds;

namespace {

// The identity's key name under \identities\, used both for its Username value and as the root of
// the Outlook Express 5.0 key that holds Store Root.
const char* const kGuid = "{B0000000-0000-4000-8000-000000000001}";

// Mail-store-like content: message headers and text, with base64 attachment blocks.
void writeStoreFile(const fs::path& path, size_t bytes, uint32_t seed) {
    // Each file is seeded with its index plus one, so the files differ from one another yet every
    // run generates the same bytes.
    std::mt19937 rng(seed);
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const char* const words[] = {"the ",      "message ", "backup ", "folder ",   "regards ",
                                        "meeting ",  "invoice ", "please ", "attached ", "tomorrow ",
                                        "Subject: ", "From: ",   "\r\n"};
    std::string buf;
    buf.reserve(1 << 20);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    size_t written = 0;
    while (written < bytes) {
        buf.clear();
        // Blocks are appended whole, so the buffer may pass 1 MiB before the loop stops; the write
        // below trims only the final piece.
        while (buf.size() < (1u << 20)) {
            // About one block in three is an attachment of 40 base64 lines of 76 characters; the
            // rest are 400 words from the list.
            if (rng() % 3 == 0) {
                for (int line = 0; line < 40; ++line) {
                    for (int i = 0; i < 76; ++i)
                        buf += b64[rng() & 63];
                    buf += "\r\n";
                }
            } else {
                for (int i = 0; i < 400; ++i)
                    buf += words[rng() % 13];
            }
        }
        // Caps the last piece so the file ends exactly at the requested size.
        const size_t n = std::min(buf.size(), bytes - written);
        out.write(buf.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument the store holds 1024 MB.
    const auto [megabytes, keep] = benchenv::sizeAndKeep(argc, argv, 1024);
    const std::optional<fs::path> made = benchenv::freshPrefix("kestrune-oe-bench");
    if (!made)
        return 1;
    const fs::path root = *made;

    const std::string store = "C:\\OE\\Store";
    const std::string o5 = std::string("\\identities\\") + kGuid + "\\Software\\Microsoft\\Outlook Express\\5.0";
    {
        // The identity is given a Username, and its Store Root points at the folder that is filled
        // below.
        plat::Registry reg(plat::RegRoot::CurrentUser);
        reg.openKey(std::string("\\identities\\") + kGuid, true);
        reg.writeString("Username", "Bench");
        reg.openKey(o5, true);
        reg.writeString("Store Root", store);
    }
    plat::forceDirectories(store);
    const fs::path storeHost = *plat::resolvePath(store);
    // One file per 32 MB and never none: 1024 MB gives 32 files, while 10 MB gives 0, raised to 1.
    const size_t fileCount = std::max<size_t>(1, megabytes / 32);
    // For example 1024 MiB over 32 files is 32 MiB each; integer division drops any remainder, so
    // the total can fall slightly short.
    const size_t perFile = megabytes * 1024 * 1024 / fileCount;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < fileCount; ++i)
        writeStoreFile(storeHost / ("Folder" + std::to_string(i) + ".dbx"), perFile, static_cast<uint32_t>(i + 1));
    std::printf("generated %zu MB in %zu files (%.1f s)\n", megabytes, fileCount, seconds(t0));

    if (!benchenv::startEngine())
        return 1;

    // Only the Bench identity and only the Mail Folders item are selected, so the backup covers
    // the same store that zip archives.
    engine::TSelectedArray ids = {{true, "Bench"}};
    engine::TSelectedArray items = {{false, "Accounts Settings"}, {true, "Mail Folders"},  {false, "Signatures"},
                                    {false, "Message Rules"},     {false, "Address Book"}, {false, "Stationery"}};
    const std::string archive = "C:\\OE\\bench.qvx";
    const fs::path zipOut = root / "store.zip";
    // Running zip from the store's parent keeps its entry names relative to the store folder.
    const std::string cmd = "cd '" + storeHost.parent_path().string() + "' && zip -r -6 -q '" + zipOut.string() +
                            "' '" + storeHost.filename().string() + "'";
    double backup = 0, zip = 0;
    if (!benchenv::timeBackupAndZip(
            [&] { engine::BackupEmailClient(archive, engine::ClientOutlookExpress, ids, items, 1, 6); }, cmd, backup,
            zip))
        return 1;
    // The archive's Windows path is resolved to the host file to compare its size with the zip's.
    const auto archiveSize = fs::file_size(*plat::resolvePath(archive));
    const auto zipSize = fs::file_size(zipOut);
    std::printf(
        "backup %.2f s, %llu bytes\nzip -r -6 %.2f s, %llu bytes\ntime ratio %.3f (target <= 1.15), size ratio %.3f\n",
        backup, static_cast<unsigned long long>(archiveSize), zip, static_cast<unsigned long long>(zipSize),
        backup / zip, static_cast<double>(archiveSize) / static_cast<double>(zipSize));
    // Engine state is reset before the prefix is removed, and the prefix is kept with --keep.
    engine::ResetEngineState();
    if (!keep)
        fs::remove_all(root);
    benchmark::DoNotOptimize(zip);
    return 0;
}
