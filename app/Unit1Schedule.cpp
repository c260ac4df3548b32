// The Schedule page: which clients take part in scheduled backups and with what selection, the
// interval, start and folder, the base date the agent counts from, and switching the agent on
// and off.
#include "app/Unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimeEdit>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/AgentControl.h"
#include "app/CheckListRows.h"
#include "app/DigitEdit.h"
#include "app/Settings.h"
#include "platform/datetime.h"
#include "platform/ui_seam.h"

namespace {

// Routes the events of the page's controls to the window's handlers. While the window is being
// destroyed its controls still send events (focus changes, hiding); once the window's own part
// is gone it no longer casts to TForm1 and the events are left alone.
class ScheduleEvents : public QObject {
public:
    using Handler = std::function<bool(QObject*, QEvent*)>;
    ScheduleEvents(TForm1* form, Handler handler) : QObject(form), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return qobject_cast<TForm1*>(parent()) ? handler_(watched, event) : false;
    }

private:
    Handler handler_;
};

constexpr int kIconUnscheduled = 0;
constexpr int kIconScheduled = 1;

// The whole number in an interval edit; nullopt when the text is none.
std::optional<int> IntervalOf(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

void NotAnInteger(const QString& text) {
    plat::ui().messageBox("'" + text.toStdString() + "' is not a valid integer value", "Kestrune", plat::MsgButtons::Ok,
                          plat::MsgIcon::Error);
}

}  // namespace

void TForm1::InitScheduleHandlers() {
    auto* events = new ScheduleEvents(this, [this](QObject* watched, QEvent* event) {
        const QEvent::Type t = event->type();
        if (watched == TreeView2->viewport()) {
            if (t == QEvent::MouseButtonPress)
                TreeView2MouseDown();
            else if (t == QEvent::MouseButtonRelease) {
                // Runs after the tree has selected the node under the mouse.
                const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
                QMetaObject::invokeMethod(
                    this, [this, p] { TreeView2MouseUp(p.x(), p.y()); }, Qt::QueuedConnection);
            }
            return false;
        }
        if (watched == TreeView2 && IsChooseKey(event)) {
            // The keyboard's click: Enter chooses the node, Space also switches it on or off.
            const bool toggle = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
            TreeView2MouseDown();
            QMetaObject::invokeMethod(
                this, [this, toggle] { TreeView2Chosen(toggle); }, Qt::QueuedConnection);
            return true;
        }
        if (t == QEvent::FocusOut) {
            if (watched == TreeView2)
                TreeView2Exit();
            else if (watched == CheckListBox6)
                CheckListBox6Exit();
            else if (watched == CheckListBox7)
                CheckListBox7Exit();
            else if (watched == Edit3)
                Edit3Exit();
            return false;
        }
        if (watched == Edit3 && t == QEvent::KeyPress)
            return DigitEdit::Swallow(Edit3, static_cast<QKeyEvent*>(event));
        return false;
    });
    TreeView2->viewport()->installEventFilter(events);
    DigitEdit::Install(Edit3);
    for (QObject* o : std::initializer_list<QObject*>{TreeView2, CheckListBox6, CheckListBox7, Edit3})
        o->installEventFilter(events);

    connect(CheckBox3, &QCheckBox::toggled, this, [this](bool) { CheckBox3Click(); });
    connect(Edit3, &QLineEdit::textChanged, this, [this] { Edit3Change(); });
    connect(ComboBox3, &QComboBox::activated, this, [this](int) { ComboBox3Change(); });
    connect(DateTime1, &QDateEdit::dateChanged, this, [this] { DateTime1Change(); });
    connect(Time1, &QTimeEdit::timeChanged, this, [this] { Time1Change(); });
    connect(Edit4, &QLineEdit::textChanged, this, [this] { Edit4Change(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
}

// ---------------------------------------------------------------------------------------------
// Showing and leaving the page

void TForm1::TabSheet4Show() {
    const int count = NodeCount(TreeView2);
    ScheduleFlagsShown.clear();
    for (int position = 1; position < count; ++position) {
        QTreeWidgetItem* node = NodeAt(TreeView2, position);
        const bool selected = SettingsStore::EnsureScheduleSelected(NodeCode(node));
        ScheduleFlagsShown[NodeCode(node)] = selected;
        SetNodeImage(node, selected ? kIconScheduled : kIconUnscheduled);
    }
    // The page shows the schedule as it is now: what another window saved since this one read
    // it, where this one changed nothing.
    if (SettingsStore::TakeOthersSchedule(S))
        ShowSchedule(false);
    SetNodeImage(NodeAt(TreeView2, 0), 2);
    ScheduleClientCode = 0;
    TreeView2->setCurrentItem(NodeAt(TreeView2, 0));
    TreeView2->expandAll();
    ColourPanel(Panel2);
    ScheduleShown = ScheduleControls();
}

QString TForm1::ScheduleControls() const {
    return DateTime1->date().toString(Qt::ISODate) + QLatin1Char(' ') + Time1->time().toString(Qt::ISODateWithMs) +
           QLatin1Char(' ') + Edit3->text() + QLatin1Char(' ') + QString::number(ComboBox3->currentIndex());
}

void TForm1::TabSheet4Hide() {
    const auto interval = IntervalOf(Edit3->text());
    if (!interval) {
        NotAnInteger(Edit3->text());
        return;
    }
    bool keptOthers = false;
    // The base date moves only with the schedule: rewritten on every leave, a start that lies in
    // the past would make the agent start a backup each time. The schedule values it is computed
    // from go with it in one write, so that the agent never pairs it with an older interval. A
    // schedule another window saved since this one read it is kept, and shown here.
    if (ScheduleControls() != ScheduleShown || !SettingsStore::ValueExists("LastBackupDate")) {
        const QDate date = DateTime1->date();
        const QTime time = Time1->time();
        S.BackupDate = plat::encodeDate(date.year(), date.month(), date.day());
        S.BackupTime = plat::encodeTime(time.hour(), time.minute(), time.second(), time.msec());
        S.BackupInterval = *interval;
        S.BackupPeriod = ComboBox3->currentIndex();
        const double base =
            AgentControl::ScheduleBaseDate(S.BackupDate, S.BackupTime, S.BackupInterval, S.BackupPeriod);
        switch (SettingsStore::SaveSchedule(S, base)) {
            case SaveOutcome::Failed:
                SettingsStore::ReportWriteFailure();
                return;
            case SaveOutcome::KeptOthers:
                keptOthers = true;
                SettingsStore::ReloadSchedule(S);
                ShowSchedule(false);
                break;
            case SaveOutcome::Saved:
                break;
        }
        ScheduleShown = ScheduleControls();
    }

    std::vector<SettingsStore::ScheduleFlag> flags;
    const int count = NodeCount(TreeView2);
    for (int position = 0; position < count; ++position) {
        const QTreeWidgetItem* node = NodeAt(TreeView2, position);
        SettingsStore::ScheduleFlag flag;
        flag.code = NodeCode(node);
        flag.selected = NodeImage(node) == kIconScheduled;
        if (position > 0)
            if (const auto shown = ScheduleFlagsShown.find(flag.code); shown != ScheduleFlagsShown.end())
                flag.shown = shown->second;
        flags.push_back(flag);
    }
    switch (SettingsStore::SaveScheduleFlags(flags)) {
        case SaveOutcome::Failed:
            SettingsStore::ReportWriteFailure();
            return;
        case SaveOutcome::KeptOthers:
            keptOthers = true;
            break;
        case SaveOutcome::Saved:
            break;
    }
    for (const SettingsStore::ScheduleFlag& flag : flags)
        if (flag.shown)
            ScheduleFlagsShown[flag.code] = flag.selected;
    if (ScheduleClientCode > 0 && SaveScheduleSelection(ScheduleClientCode) == SaveOutcome::KeptOthers)
        keptOthers = true;
    if (keptOthers)
        TellKeptOthers();
    // The scheduled run writes into this folder: one on no drive would fail unseen.
    if (!Edit4->text().isEmpty() && !WindowsPathOnADrive(S.AutoBackupFolder))
        TellNoDrive(Edit4->text().toStdString());
}

// ---------------------------------------------------------------------------------------------
// The tree and the two lists

void TForm1::LoadScheduleSelection(engine::TClientCode code) {
    std::vector<std::string> identities, items;
    const bool itemsEnabled = engine::ListClientContents(code, identities, items);
    CheckListBox7->setEnabled(itemsEnabled);
    SelectionRows idRows = CheckRows::FromNames(identities);
    SelectionRows itemRows = CheckRows::FromNames(items);
    SettingsStore::LoadScheduleTicks(code, idRows, itemRows, itemsEnabled);
    CheckRows::Set(CheckListBox6, idRows);
    CheckRows::Set(CheckListBox7, itemRows);
    ScheduleListsShown = {true, code, CheckRows::Get(CheckListBox6), CheckRows::Get(CheckListBox7),
                          SettingsStore::StoredSelection(SettingsStore::ScheduleKeyPath(code))};
}

SaveOutcome TForm1::SaveScheduleSelection(engine::TClientCode code) {
    const SaveOutcome outcome =
        SettingsStore::SaveOwnSelection(ScheduleListsShown, SettingsStore::ScheduleKeyPath(code), code,
                                        CheckRows::Get(CheckListBox6), CheckRows::Get(CheckListBox7));
    if (outcome == SaveOutcome::Failed)
        SettingsStore::ReportWriteFailure();
    return outcome;
}

bool TForm1::OnScheduleNodeIcon(int x, int y) const {
    QTreeWidgetItem* node = TreeView2->itemAt(x, y);
    if (!node)
        return false;
    QStyleOptionViewItem option;
    option.initFrom(TreeView2);
    option.rect = TreeView2->visualItemRect(node);
    option.features = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
    option.icon = node->icon(0);
    option.text = node->text(0);
    option.decorationPosition = QStyleOptionViewItem::Left;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const QSize iconSize = TreeView2->iconSize();
    const int metric = TreeView2->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, TreeView2);
    option.decorationSize = iconSize.isValid() ? iconSize : QSize(metric, metric);
    const QRect icon = TreeView2->style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, TreeView2);
    return icon.contains(x, y);
}

void TForm1::TreeView2MouseDown() {
    TreeView2Exit();
}

void TForm1::TreeView2MouseUp(int x, int y) {
    TreeView2Chosen(OnScheduleNodeIcon(x, y));
}

void TForm1::TreeView2Chosen(bool toggleIcon) {
    QTreeWidgetItem* selected = TreeView2->currentItem();
    if (selected && toggleIcon) {
        const int icon = NodeImage(selected);
        if (icon == kIconUnscheduled || icon == kIconScheduled)
            SetNodeImage(selected, icon == kIconScheduled ? kIconUnscheduled : kIconScheduled);
        TreeView2->viewport()->update();
    }
    CheckRows::Clear(CheckListBox6);
    CheckRows::Clear(CheckListBox7);
    ScheduleClientCode = NodeCode(selected);
    if (ScheduleClientCode > 0)
        LoadScheduleSelection(ScheduleClientCode);
    if (NodeImage(selected) == kIconScheduled) {
        CheckListBox6->setEnabled(true);
    } else {
        CheckListBox6->setEnabled(false);
        CheckListBox7->setEnabled(false);
    }
}

void TForm1::TreeView2Exit() {
    // Another window saved this client's selection since the lists were filled: its selection
    // is kept and the lists show it.
    if (ScheduleClientCode > 0 && SaveScheduleSelection(ScheduleClientCode) == SaveOutcome::KeptOthers) {
        LoadScheduleSelection(ScheduleClientCode);
        TellKeptOthers();
    }
}

void TForm1::CheckListBox6Exit() {
    TreeView2Exit();
}

void TForm1::CheckListBox7Exit() {
    TreeView2Exit();
}

// ---------------------------------------------------------------------------------------------
// Interval, unit, start and folder

void TForm1::Edit3Exit() {
    const QString text = Edit3->text();
    if (text.isEmpty()) {
        Edit3->setText(QStringLiteral("1"));
        return;
    }
    const auto n = IntervalOf(text);
    if (!n)
        NotAnInteger(text);
    else if (*n == 0)
        Edit3->setText(QStringLiteral("1"));
}

void TForm1::Edit3Change() {
    if (const auto n = IntervalOf(Edit3->text()))
        S.BackupInterval = *n;
}

void TForm1::ComboBox3Change() {
    S.BackupPeriod = ComboBox3->currentIndex();
}

void TForm1::DateTime1Change() {
    const QDate d = DateTime1->date();
    S.BackupDate = plat::encodeDate(d.year(), d.month(), d.day());
}

void TForm1::Time1Change() {
    const QTime t = Time1->time();
    S.BackupTime = plat::encodeTime(t.hour(), t.minute(), t.second(), t.msec());
}

void TForm1::Edit4Change() {
    std::string folder = Edit4->text().toStdString();
    if (!folder.empty() && folder[0] == '/')
        folder = WindowsPathOnADrive(folder).value_or(folder);
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    S.AutoBackupFolder = folder;
}

void TForm1::Button6Click() {
    Folder1->FolderName = Edit4->text().toStdString();
    Folder1->Execute();
    Edit4->setText(QString::fromStdString(Folder1->FolderName));
}

// ---------------------------------------------------------------------------------------------
// Switching scheduled backups on and off

void TForm1::CheckBox3Click() {
    S.AutoBackup = CheckBox3->isChecked();
    if (S.AutoBackup) {
        const std::filesystem::path agent = AgentControl::AgentPath(S.AppFolder);
        std::string error;
        if (!AgentControl::RegisterAgent(agent, &error)) {
            plat::ui().messageBox(error, "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Error);
            return;
        }
        if (AgentControl::RunningAgents().empty() && !AgentControl::StartAgent(agent, &error))
            plat::ui().messageBox(Message("Message49"), "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Error);
        return;
    }
    AgentControl::UnregisterAgent();
    if (AgentControl::StopAgent() == AgentControl::StopResult::NoAccess)
        plat::ui().messageBox(Message("Message2"), "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Error);
}
