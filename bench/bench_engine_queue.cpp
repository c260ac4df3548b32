// The archive queue's own cost: a backup and a restore through the engine queue and its event
// handler, against the same work done by calling the archive library directly with a minimal
// callback; and the cost of one progress event (bars, label, message lookup).
// Target: the engine adds at most 3% to a build or an extraction of a 60 MB mail-like tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "components/LngINISupp.h"
#include "engine/ArchiveQueue.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "engine/ProductFiles.h"
#include "platform/paths.h"
#include "platform/prefix.h"

namespace fs = std::filesystem;

namespace {

// The tree holds 6 × 80 × 100 KiB of text plus 12 × 1 MiB of binary, which is 49,152,000 +
// 12,582,912 = 61,734,912 bytes.
constexpr int kFolders = 6;
constexpr int kTextFilesPerFolder = 80;  // 80 x 100 KB of mailbox text per folder
constexpr int kBinaryFiles = 12;         // 12 x 1 MB of incompressible attachments
// This total is summed in setUp() and multiplied by the iteration count for each benchmark's
// throughput.
int64_t gTreeBytes = 0;
std::vector<std::string> gSources;  // Windows paths of every file

// Appends random words, each followed by a space, until the string reaches `size`, then cuts it to
// exactly `size`. The extra 16 bytes reserved cover the last word's overshoot, since no word is
// longer than 8 characters.
std::string mailText(std::mt19937& gen, size_t size) {
    static const char* words[] = {"Subject:", "From:",    "the",    "meeting",  "tomorrow", "invoice", "please",
                                  "regards",  "attached", "report", "schedule", "thanks",   "project", "\r\n"};
    std::string s;
    s.reserve(size + 16);
    while (s.size() < size) {
        s += words[gen() % (sizeof words / sizeof *words)];
        s += ' ';
    }
    s.resize(size);
    return s;
}

// Writes through the host path, creating the missing parent folders first.
void writeHost(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Runs only once per process: the statics cache the outcome, so every benchmark shares one tree
// and one library, and a failure makes all of them skip. The prefix name includes the process id,
// and main() removes it.
bool setUp() {
    static bool done = false, ok = false;
    if (done)
        return ok;
    done = true;
    const fs::path prefix = fs::temp_directory_path() / ("kes-bench-queue-" + std::to_string(::getpid()));
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    if (!plat::ensurePrefixSkeleton(prefix))
        return false;
    // A fixed seed gives the same text and bytes, and so the same compressibility, on every run.
    std::mt19937 gen(42);
    for (int f = 0; f < kFolders; ++f) {
        for (int i = 0; i < kTextFilesPerFolder; ++i) {
            std::string win = "C:\\bench\\src\\Folder" + std::to_string(f) + "\\msg" + std::to_string(i) + ".mbx";
            std::string data = mailText(gen, 100 * 1024);
            writeHost(*plat::resolvePath(win), data);
            gSources.push_back(win);
            gTreeBytes += static_cast<int64_t>(data.size());
        }
    }
    for (int i = 0; i < kBinaryFiles; ++i) {
        std::string win = "C:\\bench\\src\\Attach\\file" + std::to_string(i) + ".bin";
        // Filled with raw generator output so that deflate gains nothing on these files.
        std::string data(1 << 20, '\0');
        for (char& c : data)
            c = static_cast<char>(gen());
        writeHost(*plat::resolvePath(win), data);
        gSources.push_back(win);
        gTreeBytes += static_cast<int64_t>(data.size());
    }
    plat::forceDirectories("C:\\bench\\out");
    plat::forceDirectories("C:\\bench\\work");

    engine::EngineState& e = engine::Engine();
    e.WorkDir = "C:\\bench\\work";
    const fs::path lng = prefix / "English.lng";
    WriteBuiltInEnglish(lng);
    e.MsgIni = std::make_shared<TMsgINISupp>();
    e.MsgIni->FileName = lng.string();
    const fs::path here = product::programFolder();
    // Tries the library beside the program first, then in the sibling bin folder. The loop stops
    // at the first copy whose load returns false, which startEngine() also treats as success.
    for (const fs::path& lib :
         {here / product::ArchiveLibraryFile, here.parent_path() / "bin" / product::ArchiveLibraryFile})
        if (fs::exists(lib) && !engine::LoadSqxLibrary(e.SqxBinding, lib.string()))
            break;
    // Success is judged by whether a module ended up bound, not by the load result.
    ok = e.SqxBinding.Module != nullptr;
    return ok;
}

// The engine's way: queue each folder, close a group per folder, build.
void BM_BuildThroughEngine(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("no archive library or prefix");
        return;
    }
    for (auto _ : state) {
        // Deleting the previous output makes each iteration build from nothing.
        plat::deleteFile("C:\\bench\\out\\engine.qvx");
        engine::BeginArchiveCreate();
        // gi and ge start at zero in each iteration and are carried through every
        // CloseProgressGroup() call of that build.
        int gi = 0, ge = 0;
        for (int f = 0; f < kFolders; ++f) {
            std::string name = "Folder" + std::to_string(f);
            // Only the .mbx files are queued for each mail folder, with that folder as the base;
            // the attachments below use "*".
            engine::QueueFolderFiles("C:\\bench\\src\\" + name, name, "C:\\bench\\src\\" + name + "\\", "mbx");
            engine::CloseProgressGroup(gi, ge, name);
        }
        engine::QueueFolderFiles("C:\\bench\\src\\Attach", "Attach", "C:\\bench\\src\\Attach\\", "*");
        engine::CloseProgressGroup(gi, ge, "Attach");
        const engine::StepResult built = engine::BuildArchive("C:\\bench\\out\\engine.qvx");
        // Runs whether or not the build succeeded, so the next iteration starts with an ended file
        // list.
        engine::EndArchiveFileList();
        if (!built.ok())
            state.SkipWithError("build failed");
    }
    state.SetBytesProcessed(state.iterations() * gTreeBytes);
}

// This is 13 characters, the prefix that minimalCallback strips from every source path.
size_t gBaseLength = std::strlen("C:\\bench\\src\\");

// On an adding event, the base is cut from EntryName in place. For example,
// "C:\bench\src\Attach\file0.bin" is stored as "Attach\file0.bin". The shorter result fits in the
// same buffer, and the memcpy includes its terminator. Queries are answered with SQX_ANSWER_KIND1,
// and every other event with continue.
int32_t SQX_CALL minimalCallback(int32_t, TArchiveEvent* ev) {
    if (ev->Kind == SQX_EVENT_ADDING) {
        std::string rel = std::string(ev->EntryName).substr(gBaseLength);
        std::memcpy(ev->EntryName, rel.c_str(), rel.size() + 1);
    }
    return ev->Kind == SQX_EVENT_QUERY ? SQX_ANSWER_KIND1 : SQX_ANSWER_CONTINUE;
}

// The same archive straight from the library, with a callback that only names the entries.
void BM_BuildDirect(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("no archive library or prefix");
        return;
    }
    const engine::TSqxLibrary& b = engine::Engine().SqxBinding;
    for (auto _ : state) {
        plat::deleteFile("C:\\bench\\out\\direct.qvx");
        TSqxFileList list{};
        b.SqxInitFileList(&list);
        // The same files as the engine build, but in one flat list with no per-folder groups.
        for (const std::string& s : gSources)
            b.SqxAddFileList(s.c_str(), &list);
        TSqxCompressOptions options{};
        // RecordSize is set to the size constant before the options are passed to the library.
        options.RecordSize = SQX_COMPRESS_OPTIONS_SIZE;
        // Any nonzero return counts as failure.
        if (b.SqxAddFiles("C:\\bench\\out\\direct.qvx", &list, &options, minimalCallback, 0) != 0)
            state.SkipWithError("build failed");
        b.SqxDoneFileList(&list);
    }
    state.SetBytesProcessed(state.iterations() * gTreeBytes);
}

// A whole restore of the engine's archive, entries kept under their folders.
void BM_ExtractThroughEngine(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("no archive library or prefix");
        return;
    }
    // The engine archive is only present if BM_BuildThroughEngine ran earlier in this process or
    // prefix.
    if (!plat::fileExists("C:\\bench\\out\\engine.qvx")) {
        state.SkipWithError("run BM_BuildThroughEngine first");
        return;
    }
    for (auto _ : state) {
        plat::removeTree("C:\\bench\\restored");
        engine::BeginNestedExtract();
        engine::StepResult extracted = engine::ListArchive("C:\\bench\\out\\engine.qvx");
        // The listing is 1-based and runs through ListingCount inclusive.
        for (int i = 1; i <= engine::Queue().ListingCount; ++i)
            extracted.add(engine::QueueEntry(engine::Queue().ListingNames[i], "C:\\bench\\restored\\"));
        // The StepResult accumulates every step, so ok() is false if any queueing or the
        // extraction failed.
        extracted.add(engine::ExtractArchive("C:\\bench\\out\\engine.qvx"));
        engine::EndArchiveFileList();
        if (!extracted.ok())
            state.SkipWithError("extract failed");
    }
    state.SetBytesProcessed(state.iterations() * gTreeBytes);
}

void BM_ExtractDirect(benchmark::State& state) {
    // This needs the archive made by BM_BuildDirect.
    if (!setUp() || !plat::fileExists("C:\\bench\\out\\direct.qvx")) {
        state.SkipWithError("run BM_BuildDirect first");
        return;
    }
    const engine::TSqxLibrary& b = engine::Engine().SqxBinding;
    for (auto _ : state) {
        plat::removeTree("C:\\bench\\restored2");
        plat::forceDirectories("C:\\bench\\restored2");
        TSqxFileList list{};
        b.SqxInitFileList(&list);
        // "*.*" selects every entry.
        b.SqxAddFileList("*.*", &list);
        TSqxExtractOptions options{};
        options.RecordSize = SQX_EXTRACT_OPTIONS_SIZE;
        // Keeps the relative folders that minimalCallback stored, matching the engine's restore.
        options.KeepFolders = 1;
        std::strcpy(options.OutputFolder, "C:\\bench\\restored2");
        if (b.SqxExtractFiles("C:\\bench\\out\\direct.qvx", &list, &options, minimalCallback, 0) != 0)
            state.SkipWithError("extract failed");
        b.SqxDoneFileList(&list);
    }
    state.SetBytesProcessed(state.iterations() * gTreeBytes);
}

// One progress event: four bars, the item label with its message lookup, two pumps.
void BM_ProgressEvent(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("no prefix");
        return;
    }
    TArchiveEvent ev{};
    ev.Kind = SQX_EVENT_PROGRESS;
    for (auto _ : state) {
        // Cycles through 0, 7, …, 98, 4, 11, …, so every value stays within 0..100 and successive
        // events differ.
        ev.Value = (ev.Value + 7) % 101;
        benchmark::DoNotOptimize(engine::HandleArchiveEvent(ev));
    }
}

}  // namespace

// Each build or extraction runs for at least 3 seconds and is reported in milliseconds.
BENCHMARK(BM_BuildThroughEngine)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_BuildDirect)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ExtractThroughEngine)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ExtractDirect)->Unit(benchmark::kMillisecond)->MinTime(3);
// A single event is cheap, so it is reported in microseconds.
BENCHMARK(BM_ProgressEvent)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // Removes the prefix only when WINEPREFIX still names this benchmark's own prefix. Errors are
    // collected in `ec` and ignored.
    if (const char* p = std::getenv("WINEPREFIX"); p && std::string(p).find("kes-bench-queue-") != std::string::npos)
        fs::remove_all(p, ec);
    return 0;
}
