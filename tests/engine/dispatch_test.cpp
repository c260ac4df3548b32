#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/Clients.h"
#include "engine/clients/steps/Archive.h"
#include "platform/paths.h"
#include "tests/support/oe_engine.h"

using namespace engine;

namespace {

// Which routine ran, with which job (recorded by the routines the tests register).
struct Call {
    std::string kind;
    ClientJob job;
};
std::vector<Call> g_calls;

template <int Kind>
Outcome record(ClientJob& job) {
    static const char* const names[] = {"backup", "restore", "folder"};
    g_calls.push_back({names[Kind], job});
    // A routine may change its copy of the rows; the caller's arrays stay as they were.
    for (selected& row : job.Identities)
        row = {false, "changed"};
    job.Items.clear();
    return Outcome::Failed;
}

void listNothing(std::vector<std::string>&, std::vector<std::string>&) {}

// Replaces the routine table for one test and puts the real one back afterwards.
class TableOverride {
public:
    explicit TableOverride(std::vector<ClientRoutines> table) : saved_(ClientRoutineTable()) {
        ClientRoutineTable() = std::move(table);
    }
    ~TableOverride() { ClientRoutineTable() = saved_; }

private:
    std::vector<ClientRoutines> saved_;
};

const TClientCode kAllCodes[] = {1, 2, 3, 4, 5, 6, 10, 72, 73, 720, 86, 87, 94, 967};
const TClientCode kNoRoutine[] = {0, 7, 8, 9, 11, 71, -3};

TSelectedArray rows(std::initializer_list<selected> r) {
    return TSelectedArray(r);
}

}  // namespace

TEST(Dispatch, EveryCatalogueCodeReachesItsOwnRoutines) {
    std::vector<ClientRoutines> table;
    for (TClientCode code : kAllCodes)
        table.push_back({code, listNothing, record<0>, record<1>, record<2>});
    for (TClientCode code : kNoRoutine)
        table.push_back({code, listNothing, record<0>, record<1>, record<2>});
    TableOverride over(table);
    ResetEngineState();

    for (TClientCode code : kAllCodes) {
        SCOPED_TRACE(code);
        g_calls.clear();
        const TSelectedArray ids = rows({{true, "Ann"}, {false, "Bob"}});
        const TSelectedArray items = rows({{true, "Accounts Settings"}});
        EXPECT_TRUE(BackupEmailClient("C:\\b.qvx", code, ids, items, 2, 1));
        EXPECT_TRUE(RestoreEmailClient("C:\\r.qvx", code, ids, items, 2, 1));
        EXPECT_TRUE(RestoreToCustomPath("C:\\f.qvx", "D:\\Out\\", code, ids, items, 2, 1));
        ASSERT_EQ(g_calls.size(), 3u);
        EXPECT_EQ(g_calls[0].kind, "backup");
        EXPECT_EQ(g_calls[0].job.ArchivePath, "C:\\b.qvx");
        EXPECT_EQ(g_calls[0].job.Code, code);
        EXPECT_EQ(g_calls[1].kind, "restore");
        EXPECT_EQ(g_calls[1].job.ArchivePath, "C:\\r.qvx");
        EXPECT_EQ(g_calls[2].kind, "folder");
        EXPECT_EQ(g_calls[2].job.TargetFolder, "D:\\Out\\");
        for (const Call& c : g_calls) {
            EXPECT_EQ(c.job.IdentityCount, 2);
            EXPECT_EQ(c.job.ItemCount, 1);
            EXPECT_EQ(c.job.Identities[0].Name, "Ann");
            EXPECT_TRUE(c.job.ClientFolder.empty());
            EXPECT_EQ(c.job.GroupIndex, 0);
        }
        // The caller's rows are untouched by what the routine did to its copy.
        EXPECT_EQ(ids[0].Name, "Ann");
        EXPECT_TRUE(ids[0].Checked);
        EXPECT_EQ(items.size(), 1u);
    }
}

TEST(Dispatch, FamiliesAndUnknownCodesRunNothingAndChangeNoFlag) {
    std::vector<ClientRoutines> table;
    for (TClientCode code : kNoRoutine)
        table.push_back({code, listNothing, record<0>, record<1>, record<2>});
    TableOverride over(table);
    ResetEngineState();
    Engine().OperationFailed = true;  // left by an earlier job
    Engine().LastErrorText = "earlier";
    g_calls.clear();
    for (TClientCode code : kNoRoutine) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(BackupEmailClient("C:\\b.qvx", code, {}, {}, 0, 0));
        EXPECT_FALSE(RestoreEmailClient("C:\\b.qvx", code, {}, {}, 0, 0));
        EXPECT_FALSE(RestoreToCustomPath("C:\\b.qvx", "C:\\x\\", code, {}, {}, 0, 0));
    }
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(Engine().OperationFailed);
    EXPECT_EQ(Engine().LastErrorText, "earlier");
}

TEST(Dispatch, UnbuiltClientsAnswerNoRoutine) {
    ResetEngineState();
    // The real table: clients without a module behave as codes without routine.
    for (TClientCode code : kAllCodes) {
        if (FindClientRoutines(code))
            continue;
        SCOPED_TRACE(code);
        EXPECT_FALSE(BackupEmailClient("C:\\b.qvx", code, {}, {}, 0, 0));
        EXPECT_FALSE(RestoreEmailClient("C:\\b.qvx", code, {}, {}, 0, 0));
        EXPECT_FALSE(RestoreToCustomPath("C:\\b.qvx", "C:\\x\\", code, {}, {}, 0, 0));
        EXPECT_FALSE(Engine().OperationFailed);
    }
    EXPECT_NE(FindClientRoutines(ClientOutlookExpress), nullptr);
}

TEST(Dispatch, CountsBeyondTheRowsAreCutAndStopRequestsCleared) {
    TableOverride over({{3, listNothing, record<0>, record<1>, record<2>}});
    ResetEngineState();
    Engine().AbortRequested = 1;  // a stop of an earlier job never reaches the next
    g_calls.clear();
    BackupEmailClient("C:\\b.qvx", 3, rows({{true, "One"}}), {}, 20, 20);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].job.IdentityCount, 1);
    EXPECT_EQ(g_calls[0].job.ItemCount, 0);
    EXPECT_EQ(Engine().AbortRequested, 0);
}

namespace {
Outcome throwing(ClientJob&) {
    throw std::runtime_error("boom");
}
}  // namespace

TEST(Dispatch, AnExceptionInARoutineBecomesAFailure) {
    TableOverride over({{3, listNothing, throwing, throwing, throwing}});
    ResetEngineState();
    EXPECT_NO_THROW(EXPECT_TRUE(BackupEmailClient("C:\\b.qvx", 3, {}, {}, 0, 0)));
    EXPECT_TRUE(Engine().OperationFailed);
    EXPECT_EQ(Engine().LastErrorText, "boom");
}

// ---- the common opening and closing, with the real library ----

namespace {

Outcome minimalBackup(ClientJob& job) {
    BeginBackupRoutine(job);
    return EndBackupRoutine(job);
}

int g_listed = -1;
Outcome minimalRestore(ClientJob& job) {
    BeginRestoreRoutine(job);
    g_listed = Queue().ListingCount;
    return job.outcome();
}

}  // namespace

TEST(Dispatch, ABackupWithNothingTickedHoldsOnlyInfoBak) {
    ktest::EngineOnPrefix env;
    ASSERT_FALSE(env.libraryMissing);
    TableOverride over({{ClientEudora, listNothing, minimalBackup, minimalRestore, minimalRestore}});
    const std::string archive = "C:\\Backups\\eudora.qvx";
    env.prefix.writeFile(archive, "an older file of that name");
    EXPECT_FALSE(BackupEmailClient(archive, ClientEudora, rows({{false, "Dominant"}}),
                                   rows({{false, "Accounts Settings"}}), 1, 1));
    const std::string listing = ktest::runCapture("unzip -Z1 '" + env.host(archive).string() + "'");
    EXPECT_EQ(listing, "infobak.ini\n");
    const std::string ini = ktest::runCapture("unzip -p '" + env.host(archive).string() + "' infobak.ini");
    EXPECT_NE(ini.find("[Backup]\r\nEmailClient=Eudora\r\n"), std::string::npos);

    // A restore with nothing ticked still extracts infobak.ini and lists the archive.
    plat::deleteFile(WorkFile(InfoBakFile));
    g_listed = -1;
    EXPECT_FALSE(RestoreEmailClient(archive, ClientEudora, {}, {}, 0, 0));
    EXPECT_TRUE(plat::fileExists(WorkFile(InfoBakFile)));
    EXPECT_EQ(g_listed, 1);
}

namespace {

bool g_reachedAfterStop = false;

// Fails, is stopped between steps, and would fail again and import afterwards.
Outcome failThenStop(ClientJob& job) {
    job.fail("the first failure");
    Engine().AbortRequested = 1;  // Abort pressed while no library call ran
    BeginArchiveExtract();
    job.take(QueueEntry("a.txt", Engine().WorkDir + "\\"));
    job.take(ExtractArchive(job.ArchivePath, {}, job.Report));
    g_reachedAfterStop = true;
    job.fail("a later failure");
    return job.outcome();
}

// Is stopped before an extraction step that refuses a name it was given.
Outcome refuseThenStop(ClientJob& job) {
    Engine().AbortRequested = 1;
    job.take(steps::ExtractEntries(job, {"a*.txt"}, Engine().WorkDir + "\\"));
    g_reachedAfterStop = true;
    return job.outcome();
}

// Two failures in a row, then a library result without a message of its own.
Outcome failTwice(ClientJob& job) {
    job.fail("the cause");
    job.fail("a consequence");
    return job.outcome();
}

}  // namespace

TEST(Dispatch, AStopEndsTheJobAndKeepsAnEarlierFailureText) {
    TableOverride over({{ClientEudora, listNothing, failThenStop, failThenStop, failThenStop},
                        {ClientOutlookExpress, listNothing, failTwice, failTwice, failTwice}});
    ResetEngineState();
    g_reachedAfterStop = false;
    EXPECT_TRUE(RestoreEmailClient("C:\\x.qvx", ClientEudora, {}, {}, 0, 0));
    EXPECT_FALSE(g_reachedAfterStop);
    EXPECT_TRUE(Engine().OperationAborted);
    EXPECT_TRUE(Engine().OperationFailed);
    EXPECT_EQ(Engine().LastErrorText, "the first failure");

    // The next job starts afresh: the stop does not reach it; the first failure names it.
    ClearEngineOutcome();
    EXPECT_TRUE(BackupEmailClient("C:\\x.qvx", ClientOutlookExpress, {}, {}, 0, 0));
    EXPECT_FALSE(Engine().OperationAborted);
    EXPECT_EQ(Engine().LastErrorText, "the cause");

    // A stop that ends the job inside a step keeps what the step found before it.
    TableOverride refusing({{ClientEudora, listNothing, refuseThenStop, refuseThenStop, refuseThenStop}});
    ClearEngineOutcome();
    g_reachedAfterStop = false;
    EXPECT_TRUE(RestoreToCustomPath("C:\\x.qvx", "C:\\Out\\", ClientEudora, {}, {}, 0, 0));
    EXPECT_FALSE(g_reachedAfterStop);
    EXPECT_TRUE(Engine().OperationAborted);
    EXPECT_EQ(Engine().LastErrorText, "The backup file holds a name that is not restored: a*.txt");

    // Outside a job a stop ends nothing early (single steps keep their old behaviour).
    ClearEngineOutcome();
    Engine().AbortRequested = 1;
    BeginArchiveExtract();
    EXPECT_TRUE(ExtractArchive("C:\\x.qvx").ok());
    EndArchiveFileList();
    EXPECT_FALSE(Engine().OperationAborted);
}

// What a job adds to its failure's text (what a restore brought back, that no backup was written)
// reads as a sentence of its own, whatever punctuation the failure's text ended with.
TEST(Dispatch, SentencesAddedToAFailureTextStandApart) {
    struct Case {
        std::string failure, expected;
    };
    const std::vector<Case> cases = {
        {"Cannot write the control files in C:\\t", "Cannot write the control files in C:\\t. No backup was written."},
        {"The folder C:\\a does not exist.", "The folder C:\\a does not exist. No backup was written."},
        {"Disk is full. Replace or select other!", "Disk is full. Replace or select other! No backup was written."},
        {"", " No backup was written."},
    };
    for (const Case& c : cases) {
        JobReport report;
        report.fail(c.failure);
        report.addToText(" No backup was written.");
        EXPECT_EQ(report.text(), c.expected);
    }
}
