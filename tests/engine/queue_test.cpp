// The archive queue and its event handler: queueing rules, stored names and output paths,
// progress, prompts and the stop request, the result table, and whole jobs through the real
// archive library.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "components/LngINISupp.h"
#include "engine/ArchiveQueue.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "platform/paths.h"
#include "tests/engine/stub_library.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/oe_engine.h"

namespace {

namespace fs = std::filesystem;
using engine::Engine;
using engine::ProgressBar;
using engine::Queue;

// Reads a file by its host path; the tests pass it either prefix.host() of a drive path or a path
// built from a mapped temporary folder.
constexpr auto& readFile = ktest::readHostFile;

// Draws each byte from the low eight bits of a Mersenne twister seeded with seed, so one seed
// gives the same bytes on every run; the result barely compresses, which the volume tests need to
// fill several volumes.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Returns a value-initialised event of the given kind with both strings copied in; strings longer
// than the fields are cut short.
TArchiveEvent makeEvent(uint32_t kind, const std::string& entry = {}, const std::string& path = {}) {
    TArchiveEvent ev{};
    ev.Kind = kind;
    // Copying at most size-1 bytes leaves the last byte at the zero from value-initialisation, so
    // the field stays terminated even when strncpy fills it without a terminator.
    std::strncpy(ev.EntryName, entry.c_str(), sizeof ev.EntryName - 1);
    std::strncpy(ev.Path, path.c_str(), sizeof ev.Path - 1);
    return ev;
}

// Each test gets its own drive-letter prefix, a reset engine with a recording UI, the built-in
// English message file and C:\TEMP as work folder. The ui member is initialised from engineReset,
// so it must stay declared after engineReset.
class ArchiveQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The messages-loaded flag is cleared before and after every test, so no test starts with
        // texts marked as loaded by another.
        SetMsgLoaded(false);
        const fs::path lng = prefix.dir() / "English.lng";
        ASSERT_TRUE(WriteBuiltInEnglish(lng));
        Engine().MsgIni = std::make_shared<TMsgINISupp>();
        Engine().MsgIni->FileName = lng.string();
        // Drive paths resolve through the prefix, so the work folder has to be created there;
        // several tests expect the library's default extraction paths under C:\TEMP.
        Engine().WorkDir = "C:\\TEMP";
        prefix.makeDir("C:\\TEMP");
    }
    void TearDown() override { SetMsgLoaded(false); }
    // LoadSqxLibrary returns false when it succeeds, so the assertion fails the test when the
    // built library cannot be loaded.
    void loadRealLibrary() {
        ASSERT_FALSE(engine::LoadSqxLibrary(Engine().SqxBinding, std::string(KESTRUNE_BIN_DIR) + "/libsqx.so"));
    }
    // Brackets one listing step with the same begin and end calls as a job, keeps its result in
    // listed and returns the names. ListingNames is 1-based with slot 0 unused, so the copy covers
    // indexes 1 to ListingCount.
    std::vector<std::string> listing(const std::string& archive) {
        engine::BeginArchiveExtract();
        listed = engine::ListArchive(archive);
        engine::EndArchiveFileList();
        const auto& q = Queue();
        return std::vector<std::string>(q.ListingNames.begin() + 1, q.ListingNames.begin() + 1 + q.ListingCount);
    }
    std::string hostText(const std::string& winPath) { return readFile(prefix.host(winPath)); }

    // Lets a test check whether the listing step failed, for example on a file that is no archive.
    engine::StepResult listed;  // of the last listing()

    // Maps drive paths such as C:\TEMP to folders on the host for the length of one test.
    ktest::FixturePrefix prefix;
    ktest::EngineReset engineReset;
    std::shared_ptr<engine::RecordingEngineUi> ui = engineReset.ui;
};

// ---------------------------------------------------------------- queueing rules

TEST_F(ArchiveQueueTest, QueueByPrefixMatchesWholeFirstFolderWithoutCase) {
    auto& q = Queue();
    // Slot 0 is unused. With count 6 every name is examined, but only entries 1 and 2 match: Dir10
    // is a different first folder, x\Dir1 has Dir1 second, and a bare Dir1 has no file under it.
    q.ListingNames = {"", "DIR1\\a.mbx", "dir1\\sub\\b.mbx", "Dir10\\c.mbx", "x\\Dir1\\d.mbx", "Dir1", "infobak.ini"};
    q.ListingCount = 6;
    engine::BeginArchiveExtract();
    // The prefix is compared without case against the whole first folder, and the target folder is
    // recorded for each queued entry.
    EXPECT_TRUE(engine::QueueByPrefix("Dir1", "D:\\Mail\\").ok());
    ASSERT_EQ(q.QueueCount, 2);
    EXPECT_EQ(q.QueueFiles[1], "DIR1\\a.mbx");  // queued as listed
    EXPECT_EQ(q.QueueFiles[2], "dir1\\sub\\b.mbx");
    EXPECT_EQ(q.QueueFolders[1], "D:\\Mail\\");
    // Names past the count are not looked at.
    q.ListingCount = 1;
    // BeginArchiveExtract empties the queue first; with count 1 only DIR1\a.mbx is looked at, so
    // b.mbx is not queued although it matches.
    engine::BeginArchiveExtract();
    EXPECT_TRUE(engine::QueueByPrefix("dir1", "D:\\Mail\\").ok());
    EXPECT_EQ(q.QueueCount, 1);
}

TEST_F(ArchiveQueueTest, QueueFolderFilesTakesMatchingFilesAndFoldersOfOneLevel) {
    // Old.mbx is a folder whose name has the wanted extension; deep.mbx inside it lies one level
    // below.
    prefix.writeFile("C:\\Mail\\In.mbx", "12345");
    prefix.writeFile("C:\\Mail\\Out.MBX", "1");
    prefix.makeDir("C:\\Mail\\Old.mbx");
    prefix.writeFile("C:\\Mail\\Old.mbx\\deep.mbx", "x");
    prefix.writeFile("C:\\Mail\\notes.txt", "x");
    engine::BeginArchiveCreate();
    // The extension is compared without case (Out.MBX), a matching folder is queued as an entry of
    // its own with size 0, and neither deep.mbx nor notes.txt is taken.
    engine::QueueFolderFiles("C:\\Mail", "Mail", "C:\\Mail\\", "mbx");
    auto& q = Queue();
    ASSERT_EQ(q.QueueCount, 3);
    std::vector<std::string> files(q.QueueFiles.begin() + 1, q.QueueFiles.begin() + 4);
    // Sorted because the order in which a folder is listed is not fixed.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"C:\\Mail\\In.mbx", "C:\\Mail\\Old.mbx", "C:\\Mail\\Out.MBX"}));
    // Sizes are byte counts of the contents written above: 5 for In.mbx, 1 for Out.MBX, 0 for the
    // folder.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(q.QueueSizes[i], q.QueueFiles[i] == "C:\\Mail\\In.mbx"    ? 5
                                   : q.QueueFiles[i] == "C:\\Mail\\Out.MBX" ? 1
                                                                            : 0);
    engine::BeginArchiveCreate();
    // With "*" every entry of the one level is taken: In.mbx, Out.MBX, Old.mbx and notes.txt make
    // 4, and deep.mbx is still left out.
    engine::QueueFolderFiles("C:\\Mail", "", "C:\\", "*");
    EXPECT_EQ(q.QueueCount, 4);
}

TEST_F(ArchiveQueueTest, StoredEntryNames) {
    struct Case {
        std::string file, folder, base, stored;
    };
    // The stored name is folder + "\" + what follows the first len(base) characters of the file.
    // Base "C:\T\" leaves "a\b.mbx", giving "Mail\a\b.mbx"; base "C:\T" leaves "\x.ini", giving
    // "\\x.ini"; a base longer than the file leaves nothing, giving "F\".
    const std::vector<Case> cases = {
        {"C:\\T\\a\\b.mbx", "Mail", "C:\\T\\", "Mail\\a\\b.mbx"},
        {"C:\\T\\a\\b.mbx", "", "C:\\T\\", "\\a\\b.mbx"},
        {"C:\\T\\x.ini", "", "C:\\T", "\\\\x.ini"},  // base without backslash: two of them
        {"C:\\T\\x.ini", "Id 1\\Mail", "C:\\T\\", "Id 1\\Mail\\x.ini"},
        {"C:\\T", "F", "C:\\T\\long base", "F\\"},
    };
    engine::BeginArchiveCreate();
    for (const Case& c : cases)
        engine::QueueFile(c.file, c.folder, c.base);
    for (size_t i = 0; i < cases.size(); ++i) {
        // Queue indexes start at 1, so case i is entry i+1.
        const int n = static_cast<int>(i) + 1;
        EXPECT_EQ(engine::StoredEntryName(n), cases[i].stored) << cases[i].file;
        // The adding event rewrites the listed path into the same stored name.
        TArchiveEvent ev = makeEvent(SQX_EVENT_ADDING, cases[i].file);
        // The handler finds the queue entry by the file path in EntryName and writes the stored
        // name back into the same field before answering.
        EXPECT_EQ(engine::HandleArchiveEvent(ev), SQX_ANSWER_CONTINUE);
        EXPECT_STREQ(ev.EntryName, cases[i].stored.c_str());
    }
}

TEST_F(ArchiveQueueTest, TablesGrowPastTheOldBounds) {
    // All tables have to grow on demand: 6000 files, 150 closed groups and 1200 found folders are
    // all kept, and since indexes start at 1 the last file sits at 6000.
    engine::BeginArchiveCreate();
    for (int i = 0; i < 6000; ++i)
        engine::QueueFile("C:\\f" + std::to_string(i), "", "C:\\");
    int gi = 0, ge = 0;
    for (int g = 0; g < 150; ++g)
        engine::CloseProgressGroup(gi, ge, "g");
    for (int i = 0; i < 1200; ++i)
        engine::AddFoundFolder("C:\\x\\");
    EXPECT_EQ(Queue().QueueCount, 6000);
    EXPECT_EQ(Queue().QueueFiles[6000], "C:\\f5999");
    EXPECT_EQ(gi, 150);
    EXPECT_EQ(Queue().FoundCount, 1200);
}

TEST_F(ArchiveQueueTest, FileSearchReportsTheFolderOfEveryMatch) {
    prefix.writeFile("C:\\Poco\\Mail\\a.mbx", "a");
    prefix.writeFile("C:\\Poco\\Mail\\b.MBX", "b");
    prefix.writeFile("C:\\Poco\\Mail\\Sub\\c.mbx", "c");
    prefix.writeFile("C:\\Poco\\Mail\\d.txt", "d");
    auto& q = Queue();
    // A stale entry and a zero count: the search has to fill the table from slot 1 again and
    // overwrite what was there.
    q.FoundFolders = {"", "stale\\"};
    q.FoundCount = 0;
    // The search takes the extension without case (b.MBX) and goes down into Sub, but not d.txt;
    // the recording UI keeps each pattern it was asked to search.
    engine::Ui().runFileSearch("C:\\Poco\\Mail\\*.mbx");
    ASSERT_EQ(q.FoundCount, 3);
    std::vector<std::string> found(q.FoundFolders.begin() + 1, q.FoundFolders.begin() + 4);
    std::sort(found.begin(), found.end());
    // One entry per match: a folder with two matches is listed twice.
    EXPECT_EQ(found, (std::vector<std::string>{"C:\\Poco\\Mail\\", "C:\\Poco\\Mail\\", "C:\\Poco\\Mail\\Sub\\"}));
    EXPECT_EQ(ui->searches, (std::vector<std::string>{"C:\\Poco\\Mail\\*.mbx"}));
}

// ---------------------------------------------------------------- progress groups and scales

TEST_F(ArchiveQueueTest, ScalesOfEmptyQueuesAndGroups) {
    engine::BeginArchiveCreate();
    // The argument is the number of queued files whose sizes are summed; the scale is 100 divided
    // by their bytes, and 100 when there are no bytes at all.
    engine::SetTotalScale(0);
    EXPECT_EQ(Queue().TotalScale, 100.0);
    engine::QueueFile("C:\\missing.txt", "", "C:\\");  // a missing file is queued with size 0
    EXPECT_EQ(Queue().QueueSizes[1], 0);
    engine::SetTotalScale(1);
    EXPECT_EQ(Queue().TotalScale, 100.0);
    engine::SetRestoreScale(0);
    EXPECT_EQ(Queue().RestoreScale, 100.0);
    // The restore scale is 100 per listed entry: 100/8 = 12.5; a count of 0 gives 100 rather than
    // a division by zero.
    engine::SetRestoreScale(8);
    EXPECT_EQ(Queue().RestoreScale, 12.5);
    // A start index past the end index sums nothing.
    EXPECT_EQ(engine::SumQueuedSizes(2, 1), 0);
}

TEST_F(ArchiveQueueTest, GroupsFollowTheAddingEvents) {
    // Sizes 4, 6, 10 and 5 bytes: 25 in all, which sets the total scale below.
    prefix.writeFile("C:\\d\\a", "1234");
    prefix.writeFile("C:\\d\\b", "123456");
    prefix.writeFile("C:\\d\\c", "1234567890");
    prefix.writeFile("C:\\d\\info", "12345");
    auto& q = Queue();
    // An earlier job leaves groups behind.
    engine::BeginArchiveCreate();
    int gi = 0, ge = 0;
    for (int i = 0; i < 3; ++i) {
        // Each stale group holds one 10-byte file, so the tables hold three groups of 10 bytes
        // that the second job must not count.
        engine::QueueFile("C:\\d\\c", "", "C:\\d\\");
        engine::CloseProgressGroup(gi, ge, "stale");
    }

    engine::BeginArchiveCreate();
    // BeginArchiveCreate does not reset the caller's group counters; the test resets them itself.
    gi = ge = 0;
    engine::QueueFile("C:\\d\\a", "G", "C:\\d\\");
    engine::QueueFile("C:\\d\\b", "G", "C:\\d\\");
    // Mail closes over a and b: 4+6 = 10 bytes, last index 2. Empty adds no file, so it keeps last
    // index 2 and 0 bytes.
    engine::CloseProgressGroup(gi, ge, "Mail");
    engine::CloseProgressGroup(gi, ge, "Empty");
    engine::QueueFile("C:\\d\\c", "G", "C:\\d\\");
    engine::CloseProgressGroup(gi, ge, "Rules");
    engine::QueueFile("C:\\d\\info", "", "C:\\d\\");  // a control file after the last group
    EXPECT_EQ(gi, 3);
    EXPECT_EQ(ge, 3);
    EXPECT_EQ(q.ProgressGroups[1].Bytes, 10);
    EXPECT_EQ(q.ProgressGroups[1].LastIndex, 2);
    EXPECT_EQ(q.ProgressGroups[2].Bytes, 0);
    EXPECT_EQ(q.ProgressGroups[2].LastIndex, 2);
    EXPECT_EQ(q.ProgressGroups[3].Bytes, 10);
    engine::SetTotalScale(q.QueueCount);
    // 100 / (4+6+10+5) = 4.0 per byte.
    EXPECT_DOUBLE_EQ(q.TotalScale, 100.0 / 25);

    struct Step {
        int group;
        double groupScale;
        int64_t doneTotal, doneInGroup;
    };
    // One group step per event: after the empty group, the file is counted under it and the job
    // reaches its own group one file later. The control file forms a fresh group of its own,
    // whatever an earlier job left in the tables.
    const std::vector<Step> steps = {
        {1, 10.0, 0, 0},
        {1, 10.0, 4, 4},
        {2, 100.0, 10, 0},
        {3, 10.0, 20, 0},
    };
    const char* files[] = {"C:\\d\\a", "C:\\d\\b", "C:\\d\\c", "C:\\d\\info"};
    // BytesDoneTotal is the bytes of the files before the current one: 0, 4, 4+6 = 10, then 10+10
    // = 20. Group scale is 100 over the group's bytes: 100/10 = 10, with 100 for the empty group.
    for (size_t i = 0; i < steps.size(); ++i) {
        TArchiveEvent ev = makeEvent(SQX_EVENT_ADDING, files[i]);
        ASSERT_EQ(engine::HandleArchiveEvent(ev), SQX_ANSWER_CONTINUE);
        EXPECT_EQ(q.CurrentFile, static_cast<int>(i) + 1);
        EXPECT_EQ(q.CurrentGroup, steps[i].group) << i;
        EXPECT_DOUBLE_EQ(q.GroupScale, steps[i].groupScale) << i;
        EXPECT_EQ(q.BytesDoneTotal, steps[i].doneTotal) << i;
        EXPECT_EQ(q.BytesDoneInGroup, steps[i].doneInGroup) << i;
    }
    // A fourth event: stays in group 3 then steps past the closed groups into a fresh one.
    EXPECT_EQ(q.GroupNames[q.CurrentGroup], "Rules");
}

TEST_F(ArchiveQueueTest, ControlFilesAfterTheLastGroupFormTheirOwnGroup) {
    // One 4-byte file in a closed group, then an 8-byte control file after it.
    prefix.writeFile("C:\\d\\a", "1234");
    prefix.writeFile("C:\\d\\info", "12345678");
    auto& q = Queue();
    engine::BeginArchiveCreate();
    int gi = 0, ge = 0;
    // Three empty stale groups, so slot 2 of the tables already holds a group named stale.
    for (int i = 0; i < 3; ++i)
        engine::CloseProgressGroup(gi, ge, "stale");  // an earlier job's groups
    engine::BeginArchiveCreate();
    gi = ge = 0;
    engine::QueueFile("C:\\d\\a", "", "C:\\d\\");
    engine::CloseProgressGroup(gi, ge, "Mail");
    engine::QueueFile("C:\\d\\info", "", "C:\\d\\");
    for (const char* f : {"C:\\d\\a", "C:\\d\\info"}) {
        TArchiveEvent ev = makeEvent(SQX_EVENT_ADDING, f);
        engine::HandleArchiveEvent(ev);
    }
    // The info event opens group 2 anew: no name, its 8 bytes, last index 2, and a scale of 100/8
    // = 12.5, none of it taken from the stale group.
    EXPECT_EQ(q.CurrentGroup, 2);
    EXPECT_EQ(q.GroupNames[2], "");
    EXPECT_EQ(q.ProgressGroups[2].Bytes, 8);
    EXPECT_EQ(q.ProgressGroups[2].LastIndex, 2);
    EXPECT_DOUBLE_EQ(q.GroupScale, 100.0 / 8);
}

TEST(RoundHalfEven, Table) {
    // Exact halves go to the even neighbour, so 0.5 gives 0, 2.5 gives 2 and -1.5 gives -2;
    // anything off the half rounds to the nearest integer.
    const std::vector<std::pair<double, int64_t>> cases = {
        {0.5, 0}, {1.5, 2},    {2.5, 2},   {3.5, 4},  {1.4999, 1}, {1.5001, 2},
        {0, 0},   {99.5, 100}, {100, 100}, {-0.5, 0}, {-1.5, -2},
    };
    for (const auto& [x, r] : cases)
        EXPECT_EQ(engine::RoundHalfEven(x), r) << x;
}

TEST_F(ArchiveQueueTest, ProgressMovesAllFourBars) {
    prefix.writeFile("C:\\d\\three", "abc");
    auto& q = Queue();
    engine::BeginArchiveCreate();
    int gi = 0, ge = 0;
    engine::QueueFile("C:\\d\\three", "", "C:\\d\\");
    engine::CloseProgressGroup(gi, ge, "Address Book");
    // Total scale 100/3 per byte, restore scale 100/4 = 25 per entry, with one entry counted as
    // already extracted.
    engine::SetTotalScale(1);
    engine::SetRestoreScale(4);
    q.ExtractedCount = 1;
    TArchiveEvent add = makeEvent(SQX_EVENT_ADDING, "C:\\d\\three");
    engine::HandleArchiveEvent(add);
    TArchiveEvent ev = makeEvent(SQX_EVENT_PROGRESS);
    // Value is the percentage of the current file: 50% of 3 bytes is 1.5, rounded to 2.
    ev.Value = 50;
    EXPECT_EQ(engine::HandleArchiveEvent(ev), SQX_ANSWER_CONTINUE);
    // part = nearest(1.5) = 2 bytes of 3; the restore part nearest(12.5) = 12.
    EXPECT_EQ(ui->lastProgress(ProgressBar::BackupOverall), 67);
    EXPECT_EQ(ui->lastProgress(ProgressBar::HiddenOverall), 67);
    EXPECT_EQ(ui->lastProgress(ProgressBar::HiddenGroup), 67);
    EXPECT_EQ(ui->lastProgress(ProgressBar::RestoreOverall), 37);
    ASSERT_FALSE(ui->labels.empty());
    EXPECT_EQ(ui->labels.back(), "ERRORAddress Book");  // Message36 is not in the built-in text
    // Handling the two events pumped the UI at least twice in all.
    EXPECT_GE(ui->pumps, 2);
}

// ---------------------------------------------------------------- other events

TEST_F(ArchiveQueueTest, StopRequestAnswersEveryEventWithStop) {
    // A set stop flag must win over every kind of event, with no box, no UI pump, and the flag
    // left set, so each later event of the job also stops.
    Engine().AbortRequested = 1;
    for (uint32_t kind : {0u, 1u, 2u, 3u, 5u, 6u, 9u}) {
        TArchiveEvent ev = makeEvent(kind, "C:\\x", "C:\\x");
        ev.SubKind = 2;
        EXPECT_EQ(engine::HandleArchiveEvent(ev), SQX_ANSWER_STOP) << kind;
    }
    EXPECT_TRUE(ui->boxes.empty());  // not even the volume prompt
    EXPECT_EQ(ui->pumps, 0);
    EXPECT_EQ(Engine().AbortRequested, 1);
}

TEST_F(ArchiveQueueTest, QueryPasswordAndUnknownEvents) {
    Engine().ArchivePassword = "geheim wört";
    // A query is answered with SQX_ANSWER_KIND1 and nothing else.
    TArchiveEvent query = makeEvent(SQX_EVENT_QUERY);
    EXPECT_EQ(engine::HandleArchiveEvent(query), SQX_ANSWER_KIND1);
    TArchiveEvent pw = makeEvent(SQX_EVENT_PASSWORD, "", "previous text here");
    // The password event overwrites Path with the engine's password, non-ASCII bytes included, and
    // whatever text was there is lost.
    EXPECT_EQ(engine::HandleArchiveEvent(pw), SQX_ANSWER_CONTINUE);
    EXPECT_STREQ(pw.Path, "geheim wört");
    // Kinds the handler does not know are answered with continue.
    for (uint32_t kind : {4u, 7u, 1000u}) {
        TArchiveEvent ev = makeEvent(kind);
        EXPECT_EQ(engine::HandleArchiveEvent(ev), SQX_ANSWER_CONTINUE) << kind;
    }
}

TEST_F(ArchiveQueueTest, ExtractionPathsFollowTheirQueueEntries) {
    // Maps drive D: to a temporary folder, so writes to D:\Mail land on the host.
    const fs::path d = ktest::makeTempDir("ddrive");
    prefix.addDrive('d', d);
    engine::BeginArchiveExtract();
    EXPECT_TRUE(engine::QueueEntry("Sub\\a.mbx", "D:\\Mail\\").ok());
    EXPECT_TRUE(engine::QueueEntry("infobak.ini", "C:\\TEMP\\").ok());
    // Queue order: 1 Sub\a.mbx to D:\Mail\, 2 infobak.ini to C:\TEMP\, 3 Other\b.mbx with no
    // target.
    EXPECT_TRUE(engine::QueueEntry("Other\\b.mbx", "").ok());  // no target: the library's path stays
    auto& q = Queue();

    // Events out of queue order still find their entries by the stored name.
    TArchiveEvent info = makeEvent(SQX_EVENT_EXTRACTING, "infobak.ini", "C:\\TEMP\\infobak.ini");
    EXPECT_EQ(engine::HandleArchiveEvent(info), SQX_ANSWER_CONTINUE);
    EXPECT_STREQ(info.Path, "C:\\TEMP\\infobak.ini");
    EXPECT_EQ(q.CurrentFile, 2);

    // Name matching ignores case and takes / as \. The library's path under C:\TEMP is moved to
    // D:\Mail\, keeping Sub\a.mbx, and D:\Mail is created before the library writes there.
    TArchiveEvent a = makeEvent(SQX_EVENT_EXTRACTING, "SUB/a.mbx", "C:\\TEMP\\Sub\\a.mbx");
    EXPECT_EQ(engine::HandleArchiveEvent(a), SQX_ANSWER_CONTINUE);
    EXPECT_STREQ(a.Path, "D:\\Mail\\Sub\\a.mbx");
    EXPECT_TRUE(plat::directoryExists("D:\\Mail"));
    EXPECT_EQ(q.CurrentFile, 1);
    EXPECT_EQ(q.ExtractedCount, 2);

    TArchiveEvent b = makeEvent(SQX_EVENT_EXTRACTING, "Other\\b.mbx", "C:\\TEMP\\b.mbx");
    EXPECT_EQ(engine::HandleArchiveEvent(b), SQX_ANSWER_CONTINUE);
    EXPECT_STREQ(b.Path, "C:\\TEMP\\b.mbx");
    EXPECT_EQ(q.CurrentFile, 1);  // both counters went back
    EXPECT_EQ(q.ExtractedCount, 2);

    // Without a stored name the events are matched by counting.
    engine::BeginArchiveExtract();
    // Two entries with different targets; the events below carry no stored name.
    EXPECT_TRUE(engine::QueueEntry("x.ini", "D:\\One\\").ok());
    EXPECT_TRUE(engine::QueueEntry("y.ini", "D:\\Two\\").ok());
    TArchiveEvent first = makeEvent(SQX_EVENT_EXTRACTING, "", "C:\\TEMP\\x.ini");
    TArchiveEvent second = makeEvent(SQX_EVENT_EXTRACTING, "", "C:\\TEMP\\y.ini");
    // With EntryName empty, the first event goes to entry 1 and the second to entry 2.
    engine::HandleArchiveEvent(first);
    engine::HandleArchiveEvent(second);
    EXPECT_STREQ(first.Path, "D:\\One\\x.ini");
    EXPECT_STREQ(second.Path, "D:\\Two\\y.ini");
    fs::remove_all(d);
}

TEST_F(ArchiveQueueTest, ExtractionPathLeavingItsTargetStopsTheJob) {
    // The nested mode is where the stored path, with its parent steps, is added to the target.
    engine::BeginNestedExtract();
    EXPECT_TRUE(engine::QueueEntry("..\\..\\evil", "C:\\Target\\").ok());
    TArchiveEvent ev = makeEvent(SQX_EVENT_EXTRACTING, "..\\..\\evil", "C:\\TEMP\\..\\..\\evil");
    // The handler rejects a path leaving C:\Target before creating any folder: it answers stop,
    // records the failure for the job, and the target folder is never made.
    EXPECT_EQ(engine::HandleArchiveEvent(ev), SQX_ANSWER_STOP);
    EXPECT_EQ(Queue().EventFailure, SQX_ERR_UNSAFE_ENTRY);
    EXPECT_FALSE(plat::directoryExists("C:\\Target"));
}

TEST_F(ArchiveQueueTest, VolumePromptWithOkAndCancel) {
    struct Case {
        uint32_t subKind;
        plat::MsgResult answer;
        int expected;
    };
    // Sub-kinds 2, 11 and 0 all show the same prompt with OK and Cancel; OK gives 1 and Cancel
    // gives 0.
    const std::vector<Case> cases = {
        {2, plat::MsgResult::Ok, 1},      {2, plat::MsgResult::Cancel, 0}, {11, plat::MsgResult::Ok, 1},
        {11, plat::MsgResult::Cancel, 0}, {0, plat::MsgResult::Cancel, 0},  // the free-space prompt can be cancelled too
    };
    for (const Case& c : cases) {
        ui->boxes.clear();
        // answers are handed out in order, one per box; the abort flag is cleared so a cancel in
        // one case cannot stop the next.
        ui->answers = {c.answer};
        Engine().AbortRequested = 0;
        TArchiveEvent ev = makeEvent(SQX_EVENT_NEXT_VOLUME, "", "A:\\backup.qvx");
        ev.SubKind = c.subKind;
        ev.DiskNumber = 3;
        EXPECT_EQ(engine::HandleArchiveEvent(ev), c.expected) << c.subKind;
        ASSERT_EQ(ui->boxes.size(), 1u);
        EXPECT_EQ(ui->boxes[0].text, "Insert next volume! Disk number 3");
        EXPECT_EQ(ui->boxes[0].buttons, plat::MsgButtons::OkCancel);
    }
}

TEST_F(ArchiveQueueTest, VolumePromptChecksFreeSpace) {
    // Enough room on C: after the first OK.
    TArchiveEvent ok = makeEvent(SQX_EVENT_NEXT_VOLUME, "", "c:\\backup.qvx");
    ok.Value = 1;
    ok.DiskNumber = 2;
    // With room on C:, one OK ends the prompt and the answer is 1.
    EXPECT_EQ(engine::AskNextVolume(ok), 1);
    EXPECT_EQ(ui->boxes.size(), 1u);

    // A drive with no room (Q: is not there): the full-disk box, then the prompt again.
    ui->boxes.clear();
    // Q: is not mapped, so it has no room: OK on the prompt, OK on the full-disk box, then Cancel
    // on the second prompt.
    ui->answers = {plat::MsgResult::Ok, plat::MsgResult::Ok, plat::MsgResult::Cancel};
    TArchiveEvent full = makeEvent(SQX_EVENT_NEXT_VOLUME, "", "Q:\\backup.qvx");
    full.Value = 1000;
    EXPECT_EQ(engine::AskNextVolume(full), 0);
    ASSERT_EQ(ui->boxes.size(), 3u);
    EXPECT_EQ(ui->boxes[1].text, "Disk is full. Replace or select other!");
    EXPECT_EQ(ui->boxes[1].icon, plat::MsgIcon::Error);
    // The second prompt shows disk number 0 because this event's DiskNumber was never set.
    EXPECT_EQ(ui->boxes[2].text, "Insert next volume! Disk number 0");

    // Nobody to change the disk: give up instead of asking forever.
    ui->boxes.clear();
    // Without an interactive UI the loop stops after one prompt and one full-disk box and answers
    // 0.
    ui->isInteractive = false;
    EXPECT_EQ(engine::AskNextVolume(full), 0);
    EXPECT_EQ(ui->boxes.size(), 2u);

    // No drive letter to test: go on.
    TArchiveEvent unc = makeEvent(SQX_EVENT_NEXT_VOLUME, "", "\\\\server\\share\\b.qvx");
    // A UNC path has no drive letter, so no space is checked and the answer is 1.
    unc.Value = 1000;
    EXPECT_EQ(engine::AskNextVolume(unc), 1);
}

// ---------------------------------------------------------------- the result table

TEST_F(ArchiveQueueTest, LibraryResultsBecomeStepResultsWithTexts) {
    const fs::path dir = ktest::makeTempDir("stub");
    // A stub library whose calls return the value of its StubResult variable; the test sets that
    // variable through dlsym before each step.
    const std::string lib = ktest::buildStubLibrary(dir, "");
    ASSERT_FALSE(lib.empty());
    ASSERT_FALSE(engine::LoadSqxLibrary(Engine().SqxBinding, lib));
    int* result = static_cast<int*>(dlsym(Engine().SqxBinding.Module, "StubResult"));
    ASSERT_NE(result, nullptr);

    struct Case {
        int code;
        bool failed, aborted;
        std::string text;
    };
    // Code 0 succeeds; 5, 101 and 150 get the engine's own texts; 2926 is a stop with no text;
    // other codes take the library's text; -1 gets a generic text that carries the number.
    const std::vector<Case> cases = {
        {0, false, false, ""},
        {5, true, false, "Access denied!"},
        {101, true, false, "Disk is full. Replace or select other!"},
        {150, true, false, "Drive is write protected!"},
        {2926, false, true, ""},  // a stop has no text of its own
        // Every failure other than a stop fails the job; codes without a message of their own
        // are named by the library's text.
        {9961, true, false, "some entries were not extracted"},
        {SQX_ERR_NOT_ARCHIVE, true, false, "not an archive"},
        {-1, true, false, "unknown error -1"},
    };
    enum Job { Build, Extract, List };
    // The same table has to hold for building, extracting and listing.
    for (Job job : {Build, Extract, List}) {
        for (const Case& c : cases) {
            Engine().OperationFailed = false;
            Engine().OperationAborted = false;
            // The engine's flags and error text are set beforehand so the test can tell whether
            // the step wrote to them.
            Engine().LastErrorText = "before";
            *result = c.code;
            engine::StepResult r;
            if (job == Build) {
                engine::BeginArchiveCreate();
                r = engine::BuildArchive("C:\\x.qvx");
            } else if (job == Extract) {
                engine::BeginArchiveExtract();
                EXPECT_TRUE(
                    engine::QueueEntry("a.txt", "C:\\out\\").ok());  // with nothing queued the library is not asked
                r = engine::ExtractArchive("C:\\x.qvx");
            } else {
                engine::BeginArchiveExtract();
                r = engine::ListArchive("C:\\x.qvx");
            }
            engine::EndArchiveFileList();
            EXPECT_EQ(r.failed(), c.failed) << job << " " << c.code;
            EXPECT_EQ(r.stopped(), c.aborted) << job << " " << c.code;
            EXPECT_EQ(r.text, c.text) << job << " " << c.code;
            // A single step outside a job leaves the engine's state to the dispatchers.
            EXPECT_FALSE(Engine().OperationFailed) << job << " " << c.code;
            EXPECT_FALSE(Engine().OperationAborted) << job << " " << c.code;
            EXPECT_EQ(Engine().LastErrorText, "before") << job << " " << c.code;
        }
    }
    // No library at all: the wrappers answer -1, which fails the step.
    engine::UnloadSqxLibrary(Engine().SqxBinding);
    engine::BeginArchiveCreate();
    EXPECT_TRUE(engine::BuildArchive("C:\\x.qvx").failed());
    fs::remove_all(dir);
}

// ---------------------------------------------------------------- whole jobs, real library

TEST_F(ArchiveQueueTest, BuildListAndExtractThroughTheLibrary) {
    loadRealLibrary();
    const fs::path d = ktest::makeTempDir("ddrive");
    prefix.addDrive('d', d);
    prefix.writeFile("C:\\Mail\\a\\b.mbx", "message b");
    // A 200000-byte file and a non-ASCII name test large data and name handling through the
    // library.
    prefix.writeFile("C:\\Mail\\c.mbx", std::string(200000, 'c'));
    prefix.writeFile("C:\\Mail\\Ünïcode ß.mbx", "non-ascii");
    prefix.writeFile("C:\\TEMP\\infobak.ini", "[Backup]\r\nEmailClient=Eudora\r\n");
    prefix.makeDir("C:\\Backups");

    engine::BeginArchiveCreate();
    int gi = 0, ge = 0;
    // QueueFolderFiles reads only one level, so a\b.mbx is queued on its own; c.mbx and the
    // non-ASCII file come from the folder scan, and the listing keeps that queue order.
    engine::QueueFile("C:\\Mail\\a\\b.mbx", "Mail", "C:\\Mail\\");
    engine::QueueFolderFiles("C:\\Mail", "Mail", "C:\\Mail\\", "mbx");
    engine::CloseProgressGroup(gi, ge, "Messages");
    engine::QueueFile("C:\\TEMP\\infobak.ini", "", "C:\\TEMP\\");
    const engine::StepResult built = engine::BuildArchive("C:\\Backups\\b.qvx");
    engine::EndArchiveFileList();
    ASSERT_FALSE(built.failed()) << built.text;
    EXPECT_FALSE(built.stopped());

    auto names = listing("C:\\Backups\\b.qvx");
    EXPECT_EQ(names, (std::vector<std::string>{"Mail\\a\\b.mbx", "Mail\\c.mbx", "Mail\\Ünïcode ß.mbx", "infobak.ini"}));
    // Progress reached the end; the overall bar never went back.
    const auto& overall = ui->progress[ProgressBar::BackupOverall];
    ASSERT_FALSE(overall.empty());
    EXPECT_EQ(overall.back(), 100);
    EXPECT_TRUE(std::is_sorted(overall.begin(), overall.end()));
    // The group name goes into the progress label behind the ERROR prefix from the missing message
    // text.
    EXPECT_NE(std::find(ui->labels.begin(), ui->labels.end(), "ERRORMessages"), ui->labels.end());

    // The first step of a restore: the control file into the work folder, then the listing.
    plat::deleteFile("C:\\TEMP\\infobak.ini");
    engine::BeginArchiveExtract();
    EXPECT_TRUE(engine::QueueEntry("infobak.ini", "C:\\TEMP\\").ok());
    engine::StepResult begun = engine::ExtractArchive("C:\\Backups\\b.qvx");
    // add merges the listing result into the extraction result, so a failure in either fails
    // begun.
    begun.add(engine::ListArchive("C:\\Backups\\b.qvx"));
    engine::EndArchiveFileList();
    EXPECT_FALSE(begun.failed());
    EXPECT_EQ(Queue().ListingCount, 4);
    EXPECT_EQ(hostText("C:\\TEMP\\infobak.ini"), "[Backup]\r\nEmailClient=Eudora\r\n");
    // The count is reset so that only the entries of the two extractions below are counted.
    Queue().ExtractedCount = 0;
    engine::SetRestoreScale(Queue().ListingCount);

    // Nested: each entry under its whole stored path; flat: under its file name alone.
    engine::BeginNestedExtract();
    // The lowercase prefix still matches the stored Mail folder; nested mode keeps each whole
    // stored path under the target.
    engine::StepResult extracted = engine::QueueByPrefix("mail", "D:\\Nested\\");
    extracted.add(engine::ExtractArchive("C:\\Backups\\b.qvx"));
    engine::EndArchiveFileList();
    engine::BeginArchiveExtract();
    extracted.add(engine::QueueByPrefix("Mail", "D:\\Flat\\"));
    extracted.add(engine::ExtractArchive("C:\\Backups\\b.qvx"));
    engine::EndArchiveFileList();
    EXPECT_FALSE(extracted.failed()) << extracted.text;
    EXPECT_EQ(readFile(d / "Nested" / "Mail" / "a" / "b.mbx"), "message b");
    EXPECT_EQ(readFile(d / "Nested" / "Mail" / "Ünïcode ß.mbx"), "non-ascii");
    EXPECT_EQ(readFile(d / "Flat" / "b.mbx"), "message b");
    EXPECT_EQ(readFile(d / "Flat" / "c.mbx"), std::string(200000, 'c'));
    // The three Mail entries are extracted twice, once nested and once flat: 3 + 3 = 6.
    EXPECT_EQ(Queue().ExtractedCount, 6);
    EXPECT_GE(ui->lastProgress(ProgressBar::RestoreOverall), 0);
    fs::remove_all(d);
}

TEST_F(ArchiveQueueTest, ExtractedEntriesLandInTheirOwnTargetsWhenSomeAreMissing) {
    loadRealLibrary();
    prefix.writeFile("C:\\src\\one.txt", "one");
    prefix.writeFile("C:\\src\\two.txt", "two");
    engine::BeginArchiveCreate();
    engine::QueueFile("C:\\src\\one.txt", "", "C:\\src\\");
    engine::QueueFile("C:\\src\\two.txt", "", "C:\\src\\");
    ASSERT_FALSE(engine::BuildArchive("C:\\b.qvx").failed());
    engine::EndArchiveFileList();

    // An entry that the archive lacks yields no event; counting alone would put two.txt into
    // the missing entry's target.
    engine::BeginArchiveExtract();
    EXPECT_TRUE(engine::QueueEntry("one.txt", "C:\\T1\\").ok());
    // Queue order: one.txt to T1, a name the archive lacks to T2, two.txt to T3.
    EXPECT_TRUE(engine::QueueEntry("not-there.txt", "C:\\T2\\").ok());
    EXPECT_TRUE(engine::QueueEntry("two.txt", "C:\\T3\\").ok());
    EXPECT_TRUE(engine::ExtractArchive("C:\\b.qvx").ok());
    engine::EndArchiveFileList();
    EXPECT_EQ(hostText("C:\\T1\\one.txt"), "one");
    EXPECT_EQ(hostText("C:\\T3\\two.txt"), "two");
    // The entries are matched by name, so two.txt is written to T3 and never reaches T2.
    EXPECT_FALSE(plat::fileExists("C:\\T2\\two.txt"));
}

// A file that was there when it was queued and is gone when its turn comes (another program
// deleted it) fails the job, and no archive lacking it is written; a file that was never there
// is allowed, as ever.
TEST_F(ArchiveQueueTest, AQueuedFileThatVanishedFailsTheBuild) {
    loadRealLibrary();
    prefix.writeFile("C:\\src\\one.txt", "one");
    prefix.writeFile("C:\\src\\two.txt", "two");
    // The hook runs on every UI pump; it deletes two.txt once the queue reports file 1 as current,
    // after two.txt has been queued with its size.
    ui->onPump = [&](int) {
        if (Queue().CurrentFile == 1)
            plat::deleteFile("C:\\src\\two.txt");  // while one.txt is stored
    };
    engine::BeginArchiveCreate();
    // never.txt is missing when it is queued, so it gets size 0 and does not fail the build.
    engine::QueueFile("C:\\src\\never.txt", "", "C:\\src\\");
    engine::QueueFile("C:\\src\\one.txt", "", "C:\\src\\");
    engine::QueueFile("C:\\src\\two.txt", "", "C:\\src\\");
    const engine::StepResult built = engine::BuildArchive("C:\\b.qvx");
    engine::EndArchiveFileList();
    EXPECT_TRUE(built.failed());
    // The failure text names the file that disappeared, and no archive is left at the target path.
    EXPECT_NE(built.text.find("C:\\src\\two.txt"), std::string::npos) << built.text;
    EXPECT_FALSE(plat::fileExists("C:\\b.qvx"));
}

// A restore skips the steps of names and folders the archive listed last does not hold, as long
// as that file is unchanged; anything else may be held.
TEST_F(ArchiveQueueTest, WhatTheArchiveMayHoldFollowsTheListingOfTheUnchangedFile) {
    loadRealLibrary();
    // Writes each file with its own name as contents, queues it under the given stored folder and
    // builds C:\b.qvx, which changes the archive file.
    auto build = [&](const std::vector<std::pair<std::string, std::string>>& files) {
        engine::BeginArchiveCreate();
        for (const auto& [folder, name] : files) {
            prefix.writeFile("C:\\src\\" + name, name);
            engine::QueueFile("C:\\src\\" + name, folder, "C:\\src\\");
        }
        const engine::StepResult built = engine::BuildArchive("C:\\b.qvx");
        engine::EndArchiveFileList();
        ASSERT_FALSE(built.failed()) << built.text;
    };
    build({{"User 1", "x.cfg"}, {"User 10\\Deep", "y.cfg"}});
    // The listing recorded here is what the checks below judge by.
    listing("C:\\b.qvx");
    struct Case {
        std::string name;
        bool folder, mayHold;
    } cases[] = {
        {"User 1\\x.cfg", false, true},
        {"user 1\\X.CFG", false, true},
        {"User 1/x.cfg", false, true},
        {"User 1\\y.cfg", false, false},
        {"User 2\\x.cfg", false, false},
        {"User 1\\*.cfg", false, true},
        {"User 1", true, true},
        {"USER 1", true, true},
        {"User 10", true, true},
        {"User 10\\deep", true, true},
        {"User 1\\", true, true},
        {"User", true, false},
        {"User 2", true, false},
        {"Deep", true, false},
        {"User 1\\x.cfg", true, false},
        {"User ?", true, true},
        {"", true, true},
    };
    for (const Case& c : cases) {
        const bool got =
            c.folder ? engine::ArchiveMayHoldIn("C:\\b.qvx", c.name) : engine::ArchiveMayHold("C:\\b.qvx", c.name);
        EXPECT_EQ(got, c.mayHold) << c.name << (c.folder ? " (folder)" : "");
    }
    // Another archive, or the same path after the file was replaced: not judged by the listing.
    EXPECT_TRUE(engine::ArchiveMayHoldIn("C:\\other.qvx", "User 2"));
    build({{"User 2", "w.cfg"}});
    // After the rebuild the file at C:\b.qvx has changed, so the old listing is no longer used and
    // names it lacked may be held.
    EXPECT_TRUE(engine::ArchiveMayHoldIn("C:\\b.qvx", "User 2"));
    EXPECT_TRUE(engine::ArchiveMayHold("C:\\b.qvx", "User 2\\w.cfg"));
    EXPECT_TRUE(engine::ArchiveMayHoldIn("C:\\b.qvx", "Deep"));
    // A new listing is judged again: User 2 may be held now and User 1 may not.
    listing("C:\\b.qvx");
    EXPECT_TRUE(engine::ArchiveMayHoldIn("C:\\b.qvx", "User 2"));
    EXPECT_FALSE(engine::ArchiveMayHoldIn("C:\\b.qvx", "User 1"));
}

TEST_F(ArchiveQueueTest, PasswordRoundTripAndWrongPassword) {
    loadRealLibrary();
    prefix.writeFile("C:\\src\\secret.txt", "the secret");
    // The password is used both to build and to extract.
    Engine().ArchivePassword = "correct horse";
    engine::BeginArchiveCreate();
    engine::QueueFile("C:\\src\\secret.txt", "", "C:\\src\\");
    ASSERT_FALSE(engine::BuildArchive("C:\\p.qvx").failed());
    engine::EndArchiveFileList();

    engine::BeginArchiveExtract();
    EXPECT_TRUE(engine::QueueEntry("secret.txt", "C:\\Out\\").ok());
    EXPECT_FALSE(engine::ExtractArchive("C:\\p.qvx").failed());
    engine::EndArchiveFileList();
    EXPECT_EQ(hostText("C:\\Out\\secret.txt"), "the secret");

    Engine().ArchivePassword = "wrong";
    engine::BeginArchiveExtract();
    EXPECT_TRUE(engine::QueueEntry("secret.txt", "C:\\Wrong\\").ok());
    const engine::StepResult wrong = engine::ExtractArchive("C:\\p.qvx");
    engine::EndArchiveFileList();
    // A wrong password counts as a failure, not a stop, and no file is written.
    EXPECT_TRUE(wrong.failed());
    EXPECT_FALSE(wrong.stopped());
    EXPECT_FALSE(plat::fileExists("C:\\Wrong\\secret.txt"));
}

TEST_F(ArchiveQueueTest, ThreeFloppyVolumesRoundTrip) {
    loadRealLibrary();
    const std::string data = randomBytes(3'000'000, 7);  // incompressible: three volumes
    prefix.writeFile("C:\\src\\big.bin", data);
    prefix.writeFile("C:\\src\\small.txt", "small");
    prefix.makeDir("C:\\Vol");
    // Splits into volumes of the size picked by index 0, with a password on top.
    Engine().SplitVolumes = true;
    Engine().VolumeSizeIndex = 0;
    Engine().ArchivePassword = "pw";
    engine::BeginArchiveCreate();
    engine::QueueFile("C:\\src\\big.bin", "Data", "C:\\src\\");
    engine::QueueFile("C:\\src\\small.txt", "Data", "C:\\src\\");
    const engine::StepResult built = engine::BuildArchive("C:\\Vol\\v.qvx");
    engine::EndArchiveFileList();
    ASSERT_FALSE(built.failed()) << built.text;
    // The target is a fixed drive, so the library moves from volume to volume without asking.
    EXPECT_TRUE(ui->boxes.empty());  // a fixed drive: no volume prompts
    EXPECT_TRUE(plat::fileExists("C:\\Vol\\v.qvx"));
    EXPECT_TRUE(plat::fileExists("C:\\Vol\\v.q01"));
    EXPECT_TRUE(plat::fileExists("C:\\Vol\\v.q02"));
    // The 3,000,000 random bytes fill the .qvx and two numbered volumes and no more.
    EXPECT_FALSE(plat::fileExists("C:\\Vol\\v.q03"));
    EXPECT_LE(*plat::fileSize("C:\\Vol\\v.qvx"), 1357664u);

    EXPECT_EQ(listing("C:\\Vol\\v.qvx"), (std::vector<std::string>{"Data\\big.bin", "Data\\small.txt"}));
    engine::BeginNestedExtract();
    engine::StepResult extracted = engine::QueueByPrefix("Data", "C:\\Back\\");
    extracted.add(engine::ExtractArchive("C:\\Vol\\v.qvx"));
    engine::EndArchiveFileList();
    EXPECT_FALSE(extracted.failed()) << extracted.text;
    EXPECT_TRUE(hostText("C:\\Back\\Data\\big.bin") == data);
    EXPECT_EQ(hostText("C:\\Back\\Data\\small.txt"), "small");

    // A missing volume fails the job.
    plat::deleteFile("C:\\Vol\\v.q01");
    engine::BeginArchiveExtract();
    EXPECT_TRUE(engine::QueueEntry("Data\\small.txt", "C:\\Again\\").ok());
    EXPECT_TRUE(engine::ExtractArchive("C:\\Vol\\v.qvx").failed());
    engine::EndArchiveFileList();
}

TEST_F(ArchiveQueueTest, StopRequestDuringABuildKeepsTheOlderBackup) {
    loadRealLibrary();
    prefix.writeFile("C:\\src\\a.txt", std::string(100000, 'a'));
    prefix.writeFile("C:\\src\\b.txt", std::string(100000, 'b'));
    prefix.writeFile("C:\\old.qvx", "older backup");
    // The hook runs on each UI pump; at the third it sets the stop flag, as the Abort button does.
    ui->onPump = [](int n) {
        if (n == 3)
            Engine().AbortRequested = 1;  // the Abort button, pressed while the library works
    };
    engine::BeginArchiveCreate();
    engine::QueueFile("C:\\src\\a.txt", "", "C:\\src\\");
    engine::QueueFile("C:\\src\\b.txt", "", "C:\\src\\");
    const engine::StepResult built = engine::BuildArchive("C:\\old.qvx");
    engine::EndArchiveFileList();
    EXPECT_TRUE(built.stopped());
    EXPECT_FALSE(built.failed());
    // A stopped build counts as stopped and not failed, and the existing archive at the target
    // path keeps its contents.
    EXPECT_EQ(hostText("C:\\old.qvx"), "older backup");

    // Every later library call of the job ends at its first event.
    const int pumps = ui->pumps;
    engine::BeginArchiveExtract();
    EXPECT_TRUE(engine::QueueEntry("a.txt", "C:\\Out\\").ok());
    EXPECT_FALSE(engine::ExtractArchive("C:\\old.qvx").ok());
    engine::EndArchiveFileList();
    EXPECT_FALSE(plat::fileExists("C:\\Out\\a.txt"));
    EXPECT_LE(ui->pumps - pumps, 1);
}

TEST_F(ArchiveQueueTest, RemovableTargetAsksForVolumesAndCancelStops) {
    loadRealLibrary();
    const fs::path floppy = ktest::makeTempDir("floppy");
    // Maps A: as a removable drive, so splitting into volumes asks for each next disk.
    prefix.addDrive('a', floppy, "floppy");
    ASSERT_EQ(plat::driveType('A'), plat::DriveType::Removable);
    // 2,000,000 random bytes need a second volume and so one prompt.
    prefix.writeFile("C:\\src\\big.bin", randomBytes(2'000'000, 3));
    Engine().SplitVolumes = true;
    Engine().VolumeSizeIndex = 0;

    ui->answers = {plat::MsgResult::Cancel};
    engine::BeginArchiveCreate();
    engine::QueueFile("C:\\src\\big.bin", "", "C:\\src\\");
    const engine::StepResult cancelled = engine::BuildArchive("A:\\b.qvx");
    engine::EndArchiveFileList();
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "Insert next volume! Disk number 2");
    // Cancel at the prompt for disk 2 stops the build, and no archive is left on A:.
    EXPECT_TRUE(cancelled.stopped());
    EXPECT_FALSE(plat::fileExists("A:\\b.qvx"));

    ui->boxes.clear();
    ui->answers.clear();  // OK from now on
    // A new job is started, so the stop left by the cancel does not end the build below.
    engine::StartEngineJob();
    engine::BeginArchiveCreate();
    engine::QueueFile("C:\\src\\big.bin", "", "C:\\src\\");
    const engine::StepResult built = engine::BuildArchive("A:\\b.qvx");
    engine::EndArchiveFileList();
    EXPECT_FALSE(built.stopped());
    EXPECT_FALSE(built.failed()) << built.text;
    // Every answer now defaults to OK: one prompt, and the second volume is written as b.q01.
    EXPECT_EQ(ui->boxes.size(), 1u);
    EXPECT_TRUE(plat::fileExists("A:\\b.q01"));
    fs::remove_all(floppy);
}

TEST_F(ArchiveQueueTest, ListingSomethingThatIsNoArchive) {
    loadRealLibrary();
    prefix.writeFile("C:\\notes.qvx", "just text, not a zip file at all");
    auto& q = Queue();
    // A stale name and count have to be cleared by a listing that fails.
    q.ListingNames = {"", "stale"};
    q.ListingCount = 1;
    EXPECT_TRUE(listing("C:\\notes.qvx").empty());
    EXPECT_EQ(q.ListingCount, 0);
    // A readable file that is no archive fails the listing and sets the count to 0; a path that
    // does not exist also lists nothing.
    EXPECT_TRUE(listed.failed());
    EXPECT_TRUE(listing("C:\\does-not-exist.qvx").empty());
}

TEST_F(ArchiveQueueTest, EmptyBuildCallsTheLibraryWithAnEmptyList) {
    // An empty queue is still passed to the library, which writes an archive with no entries.
    loadRealLibrary();
    engine::BeginArchiveCreate();
    const engine::StepResult built = engine::BuildArchive("C:\\empty.qvx");
    engine::EndArchiveFileList();
    // No bytes are queued, so the total scale falls back to 100.
    EXPECT_EQ(Queue().TotalScale, 100.0);
    EXPECT_FALSE(built.failed());
    EXPECT_TRUE(listing("C:\\empty.qvx").empty());
}

}  // namespace
