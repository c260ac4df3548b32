// The Schedule page on the offscreen platform: the tree's tick icons, the per-client lists, the
// interval, start and folder controls, what leaving the page stores, and the tick box that runs
// the real agent.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>

#include "app/AgentControl.h"
#include "app/CheckListRows.h"
#include "app/Settings.h"
#include "platform/datetime.h"
#include "platform/process.h"
#include "platform/strutil.h"
#include "tests/agent/agent_harness.h"
#include "tests/app/agent_cleanup.h"
#include "tests/app/ui_test_support.h"
#include "tests/support/proc_fake_program.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace {

// KESTRUNE_BIN_DIR comes from the build. The tests expect the agent program "wardmere" in this
// folder.
const fs::path kBin = fs::path(KESTRUNE_BIN_DIR);

// sendEvent delivers the press and the release synchronously to the widget, without the window
// system. The global position comes from mapToGlobal. processEvents then runs whatever the click
// queued.
void clickAt(QWidget* w, QPoint p) {
    const QPointF local(p);
    const QPointF global(w->mapToGlobal(p));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
    QCoreApplication::processEvents();
}

// Only a FocusOut event is sent; focus does not actually move. Just the widget's focus-out
// handling runs.
void leave(QWidget* w) {
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(w, &out);
}

void type(QWidget* w, const QString& keys) {
    for (QChar c : keys) {
        // Qt key codes for letters and digits equal the upper-case Latin-1 codes, so 'a' maps to
        // Qt::Key_A (0x41) with text "a". '\b' becomes Backspace with empty text. Only presses are
        // sent, no releases.
        const int key = c == QLatin1Char('\b') ? int(Qt::Key_Backspace) : int(c.toUpper().unicode());
        const QString text = c == QLatin1Char('\b') ? QString() : QString(c);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(w, &press);
    }
}

using wtest::AgentCleanup;

class SchedulePage : public ::testing::Test {
protected:
    // S.AppFolder ends in a slash and points at the build folder, so the page looks for the agent
    // there.
    void SetUp() override {
        ASSERT_NE(Form1, nullptr);
        Form1->S.AppFolder = kBin.string() + "/";
        w.Show();
    }

    // Switches to TabSheet4, the schedule page. processEvents lets anything the switch queued
    // happen before the test checks.
    void openPage() {
        Form1->PageControl1->setCurrentWidget(Form1->TabSheet4);
        QCoreApplication::processEvents();
    }
    // Switching to TabSheet1 is how the tests "leave" the page and trigger what leaving stores.
    void leavePage() {
        Form1->PageControl1->setCurrentWidget(Form1->TabSheet1);
        QCoreApplication::processEvents();
    }

    QTreeWidget* tree() const { return Form1->TreeView2; }
    // A linear walk of the whole tree that returns the first node whose column-0 caption matches.
    // If none matches, it records a non-fatal failure and returns nullptr.
    QTreeWidgetItem* node(const char* caption) const {
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            if ((*it)->text(0) == QString::fromUtf8(caption))
                return *it;
        ADD_FAILURE() << "no node " << caption;
        return nullptr;
    }
    int icon(const char* caption) const { return TForm1::NodeImage(node(caption)); }
    int code(const char* caption) const { return TForm1::NodeCode(node(caption)); }

    // A click on the node's icon (at the row's left, where the icon is drawn) or on its caption.
    void clickIcon(const char* caption) {
        // scrollToItem keeps visualItemRect inside the viewport. The click lands at the icon's
        // middle: with a row left of 20 and 16-pixel icons, x = 20 + 2 + 8 = 30. A 16-pixel width
        // is assumed when iconSize is invalid.
        tree()->scrollToItem(node(caption));
        const QRect r = tree()->visualItemRect(node(caption));
        const int iconWidth = tree()->iconSize().isValid() ? tree()->iconSize().width() : 16;
        clickAt(tree()->viewport(), QPoint(r.left() + 2 + iconWidth / 2, r.center().y()));
    }
    void clickCaption(const char* caption) {
        tree()->scrollToItem(node(caption));
        const QRect r = tree()->visualItemRect(node(caption));
        const int iconWidth = tree()->iconSize().isValid() ? tree()->iconSize().width() : 16;
        // Aims past the icon: with a row left of 20 and 16-pixel icons, x = 20 + 16 + 16 = 52.
        clickAt(tree()->viewport(), QPoint(r.left() + iconWidth + 16, r.center().y()));
    }

    wtest::WindowsOnPrefix w;
    // Declared after w, so it is destroyed before w.
    AgentCleanup cleanup;
};

}  // namespace

TEST_F(SchedulePage, TickBoxRegistersAndStartsTheAgentUntickingUnregistersAndEndsIt) {
    openPage();
    // Ticking sets S.AutoBackup and registers the quoted agent path. One agent must then appear
    // within 10 s, and its executable must be kBin/wardmere.
    Form1->CheckBox3->click();
    EXPECT_TRUE(Form1->S.AutoBackup);
    EXPECT_EQ(AgentControl::RegisteredCommand(), "\"" + (kBin / "wardmere").string() + "\"");
    ASSERT_TRUE(wtest::waitFor([] { return AgentControl::RunningAgents().size() == 1; }, 10000));
    const int pid = AgentControl::RunningAgents().front();
    const auto agent = plat::findProcess(pid);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->exePath, (kBin / "wardmere").string());

    // Unticking must end that very process, clear the registration and show no message box. The
    // streamed text is built only when the expectation fails.
    Form1->CheckBox3->click();
    EXPECT_FALSE(Form1->S.AutoBackup);
    EXPECT_EQ(AgentControl::RegisteredCommand(), "");
    EXPECT_FALSE(plat::processAlive(pid));
    EXPECT_TRUE(AgentControl::RunningAgents().empty());
    EXPECT_TRUE(w.ui->boxes.empty()) << w.ui->texts().front();

    // A screenshot of the form is saved to screenshotDir().
    Form1->grab().save(QString::fromStdString((wtest::screenshotDir() / "schedule_page.png").string()));
}

TEST_F(SchedulePage, AnAgentAlreadyRunningUnderALikeNameIsNotStartedTwiceNorEnded) {
    // A running process named "WardMere.old" already counts as an agent, as the wait below shows.
    ktest::FakeProgram lookalike("WardMere.old");
    ASSERT_TRUE(lookalike.ok());
    ASSERT_TRUE(wtest::waitFor([] { return !AgentControl::RunningAgents().empty(); }, 5000));

    Form1->CheckBox3->click();
    QCoreApplication::processEvents();
    // The 200 ms pause gives a wrongly started second agent time to appear in RunningAgents.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(AgentControl::RunningAgents(), std::vector<int>{lookalike.pid()});
    EXPECT_FALSE(AgentControl::RegisteredCommand().empty());

    Form1->CheckBox3->click();
    EXPECT_EQ(AgentControl::RegisteredCommand(), "");
    // The untick must unregister the agent but leave this process alive.
    EXPECT_FALSE(lookalike.reapIfEnded());  // only the agent's exact name is ended
    EXPECT_TRUE(w.ui->boxes.empty());
}

TEST_F(SchedulePage, AgentThatCannotBeStartedIsReportedAndStaysRegistered) {
    const fs::path empty = ktest::makeTempDir("noagent");
    // The empty folder has no agent program, so starting it fails.
    Form1->S.AppFolder = empty.string() + "/";
    Form1->CheckBox3->click();
    // Exactly one error box, Message49. The tick and the registration both stay, the registration
    // pointing into the empty folder.
    ASSERT_EQ(w.ui->boxes.size(), 1u);
    EXPECT_EQ(w.ui->boxes[0].text, Form1->Message("Message49"));
    EXPECT_EQ(w.ui->boxes[0].icon, plat::MsgIcon::Error);
    EXPECT_TRUE(Form1->S.AutoBackup);
    EXPECT_EQ(AgentControl::RegisteredCommand(), "\"" + (empty / "wardmere").string() + "\"");
    // Unticks to unregister before the folder is removed.
    Form1->CheckBox3->click();
    fs::remove_all(empty);
}

TEST_F(SchedulePage, ShowingThePageMarksEveryClientFromItsStoredFlag) {
    // Eudora's flag is stored before the page is shown, so showing the page must read it.
    ASSERT_TRUE(SettingsStore::WriteScheduleSelected(code("Eudora"), true));
    openPage();
    for (QTreeWidgetItemIterator it(tree()); *it; ++it) {
        const int c = TForm1::NodeCode(*it);
        SCOPED_TRACE((*it)->text(0).toStdString());
        // The first root node shows image 2 whatever is stored. Every other node shows 1 if its
        // stored flag is true and 0 otherwise.
        if (*it == TForm1::NodeAt(tree(), 0)) {
            EXPECT_EQ(TForm1::NodeImage(*it), 2);
            continue;
        }
        // A node with no stored flag gets false written when the page is shown, so every node has
        // a value afterwards.
        EXPECT_TRUE(SettingsStore::ReadScheduleSelected(c).has_value());  // written as False when missing
        EXPECT_EQ(TForm1::NodeImage(*it), c == code("Eudora") ? 1 : 0);
        EXPECT_TRUE((*it)->parent() == nullptr || (*it)->parent()->isExpanded());
    }
    // Showing the page picks no client, and the first root becomes current.
    EXPECT_EQ(Form1->ScheduleClientCode, 0);
    EXPECT_EQ(tree()->currentItem(), TForm1::NodeAt(tree(), 0));
}

TEST_F(SchedulePage, IconClicksScheduleClientsAndOnlyScheduledOnesCanBeEdited) {
    openPage();
    std::vector<std::string> identities, items;
    // The return value is what the items list's enabled state must equal once the client is
    // scheduled.
    const bool itemsEnabled = engine::ListClientContents(code("Outlook Express"), identities, items);

    // The caption of an unscheduled client: its selection is shown but cannot be edited.
    clickCaption("Outlook Express");
    EXPECT_EQ(icon("Outlook Express"), 0);
    EXPECT_EQ(Form1->ScheduleClientCode, code("Outlook Express"));
    EXPECT_EQ(CheckRows::Count(Form1->CheckListBox7), static_cast<int>(items.size()));
    EXPECT_FALSE(Form1->CheckListBox6->isEnabled());
    EXPECT_FALSE(Form1->CheckListBox7->isEnabled());

    // Its icon schedules it and opens the lists.
    clickIcon("Outlook Express");
    EXPECT_EQ(icon("Outlook Express"), 1);
    EXPECT_TRUE(Form1->CheckListBox6->isEnabled());
    EXPECT_EQ(Form1->CheckListBox7->isEnabled(), itemsEnabled);

    // Again: unscheduled, lists closed.
    clickIcon("Outlook Express");
    EXPECT_EQ(icon("Outlook Express"), 0);
    EXPECT_FALSE(Form1->CheckListBox6->isEnabled());

    // The first root's icon changes nothing; its lists are empty and closed.
    clickIcon("Email Client");
    // The root keeps image 2 and picks no client, so both lists are cleared and disabled.
    EXPECT_EQ(icon("Email Client"), 2);
    EXPECT_EQ(Form1->ScheduleClientCode, 0);
    EXPECT_EQ(CheckRows::Count(Form1->CheckListBox6), 0);
    EXPECT_EQ(CheckRows::Count(Form1->CheckListBox7), 0);
    EXPECT_FALSE(Form1->CheckListBox6->isEnabled());
    EXPECT_FALSE(Form1->CheckListBox7->isEnabled());
}

TEST_F(SchedulePage, ThePagesClientIsItsOwnAndNoneIsCurrentAfterComingBack) {
    // SelectedClientCode belongs to the backup page. The schedule page uses ScheduleClientCode and
    // must leave the other unchanged.
    const engine::TClientCode backupClient = Form1->SelectedClientCode;
    ASSERT_NE(backupClient, code("Eudora"));
    openPage();
    clickIcon("Eudora");
    const int rows = CheckRows::Count(Form1->CheckListBox7);
    ASSERT_GT(rows, 0);
    leavePage();
    EXPECT_EQ(Form1->SelectedClientCode, backupClient);

    openPage();
    // Coming back resets ScheduleClientCode to 0, yet the items list still shows the rows of the
    // last client picked.
    EXPECT_EQ(Form1->ScheduleClientCode, 0);
    EXPECT_EQ(CheckRows::Count(Form1->CheckListBox7), rows);  // the last client's rows stay shown
    EXPECT_EQ(Form1->SelectedClientCode, backupClient);
}

TEST_F(SchedulePage, ClientSelectionIsSavedWhenTheClientIsLeftAndComesBack) {
    openPage();
    clickIcon("Outlook Express");
    ASSERT_GT(CheckRows::Count(Form1->CheckListBox7), 1);
    // Row 0 is unticked and row 1 ticked, so the stored pairs can be told apart from the defaults.
    CheckRows::SetChecked(Form1->CheckListBox7, 0, false);
    CheckRows::SetChecked(Form1->CheckListBox7, 1, true);
    const std::string first = CheckRows::Text(Form1->CheckListBox7, 0);
    const std::string second = CheckRows::Text(Form1->CheckListBox7, 1);

    clickCaption("Eudora");  // the press saves the client being left
    // Selections are stored under AutoBackupKeyPath, then the client code, then Items, as (text,
    // checked) pairs.
    const auto stored = SettingsStore::ReadSelectionValues(std::string(SettingsStore::AutoBackupKeyPath) + "\\" +
                                                           std::to_string(code("Outlook Express")) + "\\Items");
    EXPECT_NE(std::find(stored.begin(), stored.end(), std::make_pair(first, false)), stored.end());
    EXPECT_NE(std::find(stored.begin(), stored.end(), std::make_pair(second, true)), stored.end());

    // Picking the client again reloads its stored ticks into the list.
    clickCaption("Outlook Express");
    EXPECT_FALSE(CheckRows::Checked(Form1->CheckListBox7, 0));
    EXPECT_TRUE(CheckRows::Checked(Form1->CheckListBox7, 1));

    // Leaving a list saves as well.
    CheckRows::SetChecked(Form1->CheckListBox7, 0, true);
    leave(Form1->CheckListBox7);
    const auto again = SettingsStore::ReadSelectionValues(std::string(SettingsStore::AutoBackupKeyPath) + "\\" +
                                                          std::to_string(code("Outlook Express")) + "\\Items");
    EXPECT_NE(std::find(again.begin(), again.end(), std::make_pair(first, true)), again.end());
}

TEST_F(SchedulePage, LeavingThePageStoresTheBaseDateAndTheFlags) {
    openPage();
    clickIcon("Outlook Express");
    // Start day D at 09:00, every 2 days. Leaving stores LastBackupDate as D−2 at 09:00, one
    // interval before the start.
    Form1->DateTime1->setDate(QDate(2025, 3, 10));
    Form1->Time1->setTime(QTime(9, 0));
    Form1->Edit3->setText(QStringLiteral("2"));
    Form1->ComboBox3->setCurrentIndex(1);  // days
    leavePage();

    EXPECT_NEAR(SettingsStore::ReadDateTime("LastBackupDate").value_or(0),
                plat::encodeDate(2025, 3, 8) + plat::encodeTime(9, 0, 0, 0), 1e-9);
    for (QTreeWidgetItemIterator it(tree()); *it; ++it) {
        SCOPED_TRACE((*it)->text(0).toStdString());
        EXPECT_EQ(SettingsStore::ReadScheduleSelected(TForm1::NodeCode(*it)),
                  std::optional<bool>((*it)->text(0) == QStringLiteral("Outlook Express")));
    }
    // Only Outlook Express was scheduled by its icon, so it is the only client code listed.
    EXPECT_EQ(SettingsStore::ScheduledClientCodes(), std::vector<int32_t>{code("Outlook Express")});
    // The client current when leaving has its selection stored.
    EXPECT_FALSE(SettingsStore::ReadSelectionValues(std::string(SettingsStore::AutoBackupKeyPath) + "\\" +
                                                    std::to_string(code("Outlook Express")) + "\\Items")
                     .empty());

    // Hours reach back over midnight.
    openPage();
    // D at 01:00, every 3 hours, stores D−1 at 22:00, across midnight.
    Form1->Time1->setTime(QTime(1, 0));
    Form1->Edit3->setText(QStringLiteral("3"));
    Form1->ComboBox3->setCurrentIndex(0);
    leavePage();
    EXPECT_NEAR(SettingsStore::ReadDateTime("LastBackupDate").value_or(0),
                plat::encodeDate(2025, 3, 9) + plat::encodeTime(22, 0, 0, 0), 1e-9);

    // An interval that is no number (pasted) stores nothing.
    openPage();
    Form1->Edit3->setText(QStringLiteral("x"));
    // Boxes are cleared so that only the box raised by this leave is counted.
    w.ui->boxes.clear();
    leavePage();
    // One message box, and LastBackupDate keeps its previous value.
    EXPECT_EQ(w.ui->boxes.size(), 1u);
    EXPECT_NEAR(SettingsStore::ReadDateTime("LastBackupDate").value_or(0),
                plat::encodeDate(2025, 3, 9) + plat::encodeTime(22, 0, 0, 0), 1e-9);
}

TEST_F(SchedulePage, IntervalEditTakesTwoDigitsAndNeverStaysEmptyOrZero) {
    openPage();
    Form1->Edit3->clear();
    // Letters and '-' are dropped and the third digit is refused, so "a5-79" becomes "57".
    // S.BackupInterval follows the text.
    type(Form1->Edit3, QStringLiteral("a5-79"));
    EXPECT_EQ(Form1->Edit3->text(), QStringLiteral("57"));
    EXPECT_EQ(Form1->S.BackupInterval, 57);
    // The first backspace leaves "5" and sets 5. The second empties the edit, and the interval
    // stays at 5.
    type(Form1->Edit3, QStringLiteral("\b\b"));
    EXPECT_EQ(Form1->Edit3->text(), QString());
    EXPECT_EQ(Form1->S.BackupInterval, 5);  // an empty edit keeps the last number
    EXPECT_TRUE(w.ui->boxes.empty());
    // Pasted text is also cut to two digits.
    Form1->Edit3->insert(QStringLiteral("123"));  // pasted
    EXPECT_EQ(Form1->Edit3->text(), QStringLiteral("12"));
    EXPECT_EQ(Form1->S.BackupInterval, 12);

    struct Case {
        const char* text;
        const char* after;
    } cases[] = {{"", "1"}, {"0", "1"}, {"00", "1"}, {"07", "07"}, {"12", "12"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Form1->Edit3->setText(QString::fromLatin1(c.text));
        leave(Form1->Edit3);
        EXPECT_EQ(Form1->Edit3->text(), QString::fromLatin1(c.after));
        EXPECT_EQ(Form1->S.BackupInterval, QString::fromLatin1(c.after).toInt());
    }
}

TEST_F(SchedulePage, ControlsChangeTheScheduleInMemory) {
    openPage();
    Form1->ComboBox3->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt emits only for user choices. The test
    // emits it, and the period is taken from that signal.
    emit Form1->ComboBox3->activated(2);
    EXPECT_EQ(Form1->S.BackupPeriod, 2);
    // Date and time edits change S directly, with no leaving needed.
    Form1->DateTime1->setDate(QDate(2026, 2, 14));
    EXPECT_EQ(Form1->S.BackupDate, plat::encodeDate(2026, 2, 14));
    Form1->Time1->setTime(QTime(18, 45));
    EXPECT_NEAR(Form1->S.BackupTime, plat::encodeTime(18, 45, 0, 0), 1e-12);

    // The folder gets a trailing backslash only when it lacks one.
    Form1->Edit4->setText(QStringLiteral("D:\\Backups"));
    EXPECT_EQ(Form1->S.AutoBackupFolder, "D:\\Backups\\");
    Form1->Edit4->setText(QStringLiteral("D:\\Backups\\"));
    EXPECT_EQ(Form1->S.AutoBackupFolder, "D:\\Backups\\");

    // Browse: the picker opens on the edit's folder, or the nearest one that exists (this prefix
    // has no drive D:, so nothing of it: the documents folder); a choice comes back without a
    // backslash.
    w.ui->folderAnswers.push_back("C:\\Chosen");
    // The queued answer "C:\Chosen" is taken. The start offered is the documents folder without
    // its trailing backslash.
    Form1->Button6->click();
    ASSERT_EQ(w.ui->folderStarts.size(), 1u);
    EXPECT_EQ(w.ui->folderStarts[0], plat::excludeTrailingBackslash(Form1->S.DocumentsFolder));
    EXPECT_EQ(Form1->Edit4->text(), QStringLiteral("C:\\Chosen"));
    EXPECT_EQ(Form1->S.AutoBackupFolder, "C:\\Chosen\\");
    // No answer is queued for this click, and the edit keeps its text.
    Form1->Button6->click();  // cancelled
    EXPECT_EQ(Form1->Edit4->text(), QStringLiteral("C:\\Chosen"));
}

namespace {

// The agents started from the page check every 20 ms instead of every second.
struct FastAgentTicks {
    // setenv overwrites any earlier value, and the destructor removes it so later tests get the
    // default tick. Agents started meanwhile get it from this process's environment.
    FastAgentTicks() { ::setenv("KESTRUNE_AGENT_TICK_MS", "20", 1); }
    ~FastAgentTicks() { ::unsetenv("KESTRUNE_AGENT_TICK_MS"); }
};

// How many checks a fast agent makes meanwhile: enough to start anything that were due.
void letTheAgentCheck() {
    // 40 rounds of 20 ms, about 800 ms, with events processed each round.
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The date alone, with no time part, in the same encoding the stored dates use.
double dayOf(const QDate& d) {
    return plat::encodeDate(d.year(), d.month(), d.day());
}

}  // namespace

TEST_F(SchedulePage, ShowingAndLeavingThePageStartsNothingOnceTheStartIsPast) {
    // Only this folder's agent runs, and its program records each call it receives.
    agenttest::ProgramFolder folder(true, true);  // the real agent beside a recording program
    Form1->S.AppFolder = folder.dir().string() + "/";
    FastAgentTicks fast;

    // Every day from ten days ago: one backup is due at once.
    openPage();
    // Every day from ten days ago at 09:00. The base becomes eleven days ago at 09:00, so one
    // backup is due at once.
    Form1->DateTime1->setDate(QDate::currentDate().addDays(-10));
    Form1->Time1->setTime(QTime(9, 0));
    Form1->Edit3->setText(QStringLiteral("1"));
    Form1->ComboBox3->setCurrentIndex(1);
    leavePage();
    const double base = SettingsStore::ReadDateTime("LastBackupDate").value_or(0);
    EXPECT_NEAR(base, dayOf(QDate::currentDate().addDays(-11)) + plat::encodeTime(9, 0, 0, 0), 1e-9);
    // Ticking starts the agent. It must make exactly one call and then move LastBackupDate off the
    // base.
    Form1->CheckBox3->click();
    ASSERT_EQ(folder.waitForCalls(1, 20000).size(), 1u);
    ASSERT_TRUE(wtest::waitFor([&] { return SettingsStore::ReadDateTime("LastBackupDate") != base; }, 10000));
    const auto moved = SettingsStore::ReadDateTime("LastBackupDate");

    // Shown and left with nothing changed, again and again, and the window closed while the
    // page is shown: the base stays where the agent moved it and nothing more starts.
    for (int i = 0; i < 3; ++i) {
        openPage();
        leavePage();
    }
    openPage();
    // The window is closed while the page is shown. Closing must not store a base the agent would
    // find due again.
    Form1->close();
    letTheAgentCheck();
    EXPECT_EQ(SettingsStore::ReadDateTime("LastBackupDate"), moved);
    EXPECT_EQ(folder.calls().size(), 1u);
    EXPECT_EQ(AgentControl::RunningAgents().size(), 1u);
    EXPECT_TRUE(w.ui->boxes.empty()) << w.ui->texts().front();
}

TEST_F(SchedulePage, ANewScheduleReachesTheAgentWholeAndStartsNothingBeforeItsStart) {
    agenttest::ProgramFolder folder(true, true);
    Form1->S.AppFolder = folder.dir().string() + "/";
    FastAgentTicks fast;

    // The schedule in force: every 2 days, the last backup just now. The agent watches it.
    Form1->Edit3->setText(QStringLiteral("2"));
    Form1->ComboBox3->setCurrentIndex(1);
    Form1->ComboBox3->activated(1);
    // SaveSchedule must report Saved before the agent is started.
    ASSERT_EQ(SettingsStore::SaveSchedule(Form1->S, agenttest::localNow()), SaveOutcome::Saved);
    Form1->CheckBox3->click();
    ASSERT_TRUE(wtest::waitFor([] { return AgentControl::RunningAgents().size() == 1; }, 10000));

    // Every 5 months from tomorrow: the base lies five months back, which the old interval of
    // two days would find due at once.
    openPage();
    // Every 5 months from tomorrow 10:30. The stored base is ScheduleBaseDate for those values.
    // Read with the old two-day interval, that base would already be due.
    const QDate tomorrow = QDate::currentDate().addDays(1);
    Form1->DateTime1->setDate(tomorrow);
    Form1->Time1->setTime(QTime(10, 30));
    Form1->Edit3->setText(QStringLiteral("5"));
    Form1->ComboBox3->setCurrentIndex(3);
    leavePage();

    EXPECT_EQ(SettingsStore::ReadInteger("BackupPeriod"), 3);
    EXPECT_EQ(SettingsStore::ReadInteger("BackupInterval"), 5);
    EXPECT_EQ(SettingsStore::ReadDateTime("BackupDate"), dayOf(tomorrow));
    EXPECT_NEAR(SettingsStore::ReadDateTime("BackupTime").value_or(0), plat::encodeTime(10, 30, 0, 0), 1e-9);
    EXPECT_NEAR(SettingsStore::ReadDateTime("LastBackupDate").value_or(0),
                AgentControl::ScheduleBaseDate(dayOf(tomorrow), plat::encodeTime(10, 30, 0, 0), 5, 3), 1e-9);
    // About 800 ms of checks start nothing. The agent must have read the whole new schedule, not
    // just the new base.
    letTheAgentCheck();
    EXPECT_TRUE(folder.calls().empty());
    EXPECT_EQ(AgentControl::RunningAgents().size(), 1u);
}

TEST_F(SchedulePage, KeyboardUsersCanLeaveAndEditTheNumberBoxes) {
    openPage();
    QApplication::setActiveWindow(Form1);
    // Edit3 is on the schedule page and Edit5 on TabSheet3, so the loop switches tabs before the
    // second box.
    for (QLineEdit* edit : {Form1->Edit3, Form1->Edit5}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        if (edit == Form1->Edit5) {
            Form1->PageControl1->setCurrentWidget(Form1->TabSheet3);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(edit->isEnabled());
        edit->setText(QStringLiteral("42"));

        // Delete removes the character after the cursor.
        edit->setCursorPosition(0);
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"));
        QCoreApplication::sendEvent(edit, &del);
        EXPECT_EQ(edit->text(), QStringLiteral("2"));

        // Typed characters: digits only, two at most.
        type(edit, QStringLiteral("x.7 9"));
        EXPECT_EQ(edit->text(), QStringLiteral("72"));

        // Tab leaves the box.
        edit->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(edit->hasFocus());
        // Tab must move focus off the box.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
        QCoreApplication::sendEvent(edit, &tab);
        QCoreApplication::processEvents();
        EXPECT_FALSE(edit->hasFocus());
    }
}

TEST(SchedulePageStored, AnIntervalAboveNinetyNineIsShownAndKeptWhole) {
    // A plain TEST without SetUp. The interval is written before the window is created, so it is
    // loaded at start.
    wtest::WindowsOnPrefix w(false);
    ASSERT_TRUE(SettingsStore::WriteInteger("BackupInterval", 100));
    ASSERT_TRUE(w.Create());
    w.Show();
    // A stored 100 is shown whole, though typing allows only two digits, and closing writes back
    // 100.
    EXPECT_EQ(Form1->Edit3->text(), QStringLiteral("100"));
    EXPECT_EQ(Form1->S.BackupInterval, 100);
    Form1->close();
    EXPECT_EQ(SettingsStore::ReadInteger("BackupInterval"), 100);
}

TEST_F(SchedulePage, TheAgentStartsTheFirstBackupAtTheChosenStart) {
    agenttest::ProgramFolder folder(true, true);
    Form1->S.AppFolder = folder.dir().string() + "/";
    FastAgentTicks fast;
    Form1->CheckBox3->click();
    ASSERT_TRUE(wtest::waitFor([] { return AgentControl::RunningAgents().size() == 1; }, 10000));

    // Every hour from a few seconds ahead: nothing before the start, one backup at it.
    const QDateTime start = QDateTime::currentDateTime().addSecs(3);
    openPage();
    Form1->DateTime1->setDate(start.date());
    Form1->Time1->setTime(start.time());
    Form1->Edit3->setText(QStringLiteral("1"));
    Form1->ComboBox3->setCurrentIndex(0);
    leavePage();
    // The time edit keeps the exact start, so the agent's first due moment is the start itself.
    ASSERT_EQ(Form1->Time1->time(), start.time());
    letTheAgentCheck();
    // The check only applies while the clock is still 200 ms or more before the start. On a slow
    // machine the start may already have passed.
    if (QDateTime::currentDateTime() < start.addMSecs(-200)) {
        EXPECT_TRUE(folder.calls().empty());
    }
    const auto calls = folder.waitForCalls(1, 20000);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].substr(0, 6), "/auto ");
    // The stand-in wrote its record when it was started: not before the chosen start.
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(folder.dir() / "calls.txt"));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(written.time_since_epoch()).count(),
              start.toMSecsSinceEpoch());
    letTheAgentCheck();
    // A second run of checks makes no new call, since the next backup is an hour later.
    EXPECT_EQ(folder.calls().size(), 1u);  // the next one is an hour later
}

// Another window saved a schedule after this one read the settings: the page shows it when it
// opens, and a change made here meanwhile gives way to it, with a word to the user.
TEST_F(SchedulePage, AScheduleAnotherWindowSavedIsShownAndKeptOverAStaleOne) {
    // These writes act as another window saving after this one read its settings. The page must
    // show them when it opens.
    ASSERT_TRUE(SettingsStore::WriteInteger("BackupPeriod", 3));
    ASSERT_TRUE(SettingsStore::WriteInteger("BackupInterval", 5));
    ASSERT_TRUE(SettingsStore::WriteBool("AutoBackup", true));
    openPage();
    EXPECT_EQ(Form1->ComboBox3->currentIndex(), 3);
    EXPECT_EQ(Form1->Edit3->text(), QStringLiteral("5"));
    EXPECT_TRUE(Form1->CheckBox3->isChecked());
    // Taking the stored tick starts no agent.
    EXPECT_TRUE(AgentControl::RunningAgents().empty()) << "taking the other's switch starts nothing";

    // A local change of the interval to 8, then another outside write of the period to 1.
    Form1->Edit3->setText(QStringLiteral("8"));
    ASSERT_TRUE(SettingsStore::WriteInteger("BackupPeriod", 1));  // the other window again
    const std::optional<double> base = SettingsStore::ReadDateTime("LastBackupDate");
    w.ui->boxes.clear();
    leavePage();
    // Leaving raises one box. The stored values win over the local change: period 1, interval 5,
    // and an unchanged base. The controls are reset to match.
    ASSERT_EQ(w.ui->boxes.size(), 1u);
    EXPECT_NE(w.ui->boxes[0].text.find("Another Kestrune window changed"), std::string::npos);
    EXPECT_EQ(SettingsStore::ReadInteger("BackupPeriod"), 1);
    EXPECT_EQ(SettingsStore::ReadInteger("BackupInterval"), 5);
    EXPECT_EQ(SettingsStore::ReadDateTime("LastBackupDate"), base);
    EXPECT_EQ(Form1->Edit3->text(), QStringLiteral("5"));
    EXPECT_EQ(Form1->ComboBox3->currentIndex(), 1);

    // Closing now writes nothing of the schedule.
    Form1->close();
    EXPECT_EQ(SettingsStore::ReadInteger("BackupPeriod"), 1);
    EXPECT_EQ(SettingsStore::ReadInteger("BackupInterval"), 5);
    EXPECT_EQ(SettingsStore::ReadBool("AutoBackup"), true);
}

// The schedule tree from the keyboard: Enter shows the current client's selection, Space also
// switches it on or off for scheduled backups, as a click on its icon does.
TEST_F(SchedulePage, EnterChoosesAClientAndSpaceSchedulesIt) {
    openPage();
    tree()->setFocus();
    tree()->setCurrentItem(node("Outlook Express"));
    auto press = [&](Qt::Key key) {
        // Space carries a " " text; Return carries none.
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QCoreApplication::sendEvent(tree(), &e);
        QCoreApplication::processEvents();
    };
    // Return picks the client and shows its lists, but leaves it unscheduled and the list
    // disabled.
    press(Qt::Key_Return);
    EXPECT_EQ(Form1->ScheduleClientCode, code("Outlook Express"));
    EXPECT_EQ(icon("Outlook Express"), 0);
    EXPECT_FALSE(Form1->CheckListBox6->isEnabled());
    // Space toggles scheduling as an icon click does: image 1 and an enabled list, then image 0
    // again.
    press(Qt::Key_Space);
    EXPECT_EQ(icon("Outlook Express"), 1);
    EXPECT_TRUE(Form1->CheckListBox6->isEnabled());
    press(Qt::Key_Space);
    EXPECT_EQ(icon("Outlook Express"), 0);
}
