// The main window's frame: creation, showing, closing, the client trees' version children, the
// language loader's binding to the controls, the bottom bar and dragging the window.
#include "app/Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/CheckListRows.h"
#include "app/DigitEdit.h"
#include "app/ProgramStart.h"
#include "app/Unit4.h"
#include "app/WebLinks.h"
#include "components/gui/CaptionApplier.h"
#include "engine/EngineState.h"
#include "engine/ProductFiles.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"

// Global pointer to the main window. The destructor clears it only when it points at the window
// being destroyed.
TForm1* Form1 = nullptr;

namespace {

// Marks the background areas whose mouse events drag the window.
constexpr const char* kDragAreaProperty = "kestruneDragArea";

}  // namespace

// This is the same key rule TShellTreeView::keyPressEvent uses: Return, Enter or Space, with no
// modifier other than the keypad flag.
bool TForm1::IsChooseKey(const QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    const int k = key->key();
    return (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) &&
           !(key->modifiers() & ~Qt::KeypadModifier);
}

TForm1::~TForm1() {
    // FormDestroy hides the tray icon and shuts the backup engine down before the members go.
    FormDestroy();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildEngineComponents() {
    // Each helper is owned by this window. LngM is given LngP's object and reads its messages
    // through it.
    LngP = new TOwned<TLngINISupp>(this, QStringLiteral("LngP"));
    LngM = new TOwned<TMsgINISupp>(this, QStringLiteral("LngM"));
    LngM->obj.SetLngINISupp(&LngP->obj);
    Tray1 = new TIconTaskBar(this);
    Tray1->setObjectName(QStringLiteral("Tray1"));
    Tray1->Hint = QStringLiteral("Kestrune");
    ProcList1 = new TOwned<TProcList>(this, QStringLiteral("ProcList1"));
    WinList1 = new TOwned<TWinList>(this, QStringLiteral("WinList1"));
    WinList1->obj.WhatDoFind = id_All;
    WinList1->obj.TaskBarSty = false;
    FileSearch1 = new TOwned<TFileSearch>(this, QStringLiteral("FileSearch1"));
    FileSearch1->obj.Level = 0;  // unlimited depth
    // Each file found is passed on to FileSearch1FileFind with its full path only; the search
    // record is dropped.
    FileSearch1->obj.OnFileFind = [this](const std::string& fullpath, const TSearchRec&) {
        FileSearch1FileFind(fullpath);
    };
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    QStringList lines;
    for (const std::string& line : BuiltInEnglishLines())
        lines << QString::fromStdString(line);
    // This hidden editor holds the built-in English lines. LoadLanguage reads them back as the
    // fallback language text.
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    Memo1->hide();
}

void TForm1::InitHandlers() {
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::PageChanged);
    // The starting page is recorded so PageChanged can tell which page is being left.
    currentPage_ = PageControl1->currentWidget();

    // Backup page
    TreeView1->viewport()->installEventFilter(this);
    TreeView1->installEventFilter(this);
    // Selecting a node expands it and collapses the node selected before, unless that one
    // holds the new node.
    auto autoExpand = [](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
        if (current)
            current->setExpanded(true);
        for (QTreeWidgetItem* p = current; p && previous; p = p->parent())
            if (p == previous)
                return;
        if (previous && previous->childCount() > 0)
            previous->setExpanded(false);
    };
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, autoExpand);
    connect(TreeView2, &QTreeWidget::currentItemChanged, this, autoExpand);
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    Edit1->installEventFilter(this);
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    // Options page
    connect(RadioButton3, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RadioButton3Click();
    });
    connect(RadioButton4, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RadioButton4Click();
    });
    connect(RadioButton14, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RadioButton14Click();
    });
    connect(RadioButton15, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RadioButton15Click();
    });
    // activated fires only for a choice the user makes, not when code calls setCurrentIndex.
    connect(ComboBox4, &QComboBox::activated, this, [this](int) { ComboBox4Change(); });
    // Key presses in Edit5 go to DigitEdit::Swallow in eventFilter, and leaving the field runs
    // Edit5Exit.
    Edit5->installEventFilter(this);
    DigitEdit::Install(Edit5);
    connect(CheckBox2, &QCheckBox::toggled, this, [this](bool) { CheckBox2Click(); });
    connect(Edit12, &QLineEdit::textChanged, this, [this] { Edit12Change(); });
    connect(Button16, &QPushButton::clicked, this, [this] { Button16Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // Bottom bar and banner
    connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
    connect(Button11, &QPushButton::clicked, this, [this] { Button11Click(); });
    connect(Button15, &QPushButton::clicked, this, [this] { Button15Click(); });
    connect(Button9, &QPushButton::clicked, this, [this] { Button9Click(); });
    Image1->installEventFilter(this);

    // The background areas that drag the window.
    for (QWidget* w : std::initializer_list<QWidget*>{Panel5, Panel6, Panel1, Panel2, Panel3, GroupBox7, GroupBox1,
                                                      GroupBox2, GroupBox3, GroupBox8}) {
        w->installEventFilter(this);
        w->setProperty(kDragAreaProperty, true);
    }

    InitScheduleHandlers();
    InitRestoreHandlers();
    InitHiddenPageHandlers();
}

// The checks for specific widgets come first, so a watched widget that also carried the drag
// property would still get its own handling.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    // The click is queued so TreeView1Click runs after the tree has handled the release and
    // updated the current item. Returning false still lets the tree see the release.
    if (watched == TreeView1->viewport() && t == QEvent::MouseButtonRelease) {
        // The click runs after the tree has handled the press (selection) and the release.
        QMetaObject::invokeMethod(
            this, [this] { TreeView1Click(); }, Qt::QueuedConnection);
        return false;
    }
    // The choose key is consumed, so the tree does not act on Space or Enter itself; the click is
    // queued the same way as a mouse click.
    if (watched == TreeView1 && IsChooseKey(event)) {
        QMetaObject::invokeMethod(
            this, [this] { TreeView1Click(); }, Qt::QueuedConnection);
        return true;
    }
    // A release on the banner is consumed and does what the Web button does.
    if (watched == Image1 && t == QEvent::MouseButtonRelease) {
        Image1Click();
        return true;
    }
    if (watched == Edit1 && t == QEvent::FocusOut) {
        Edit1Exit();
        return false;
    }
    if (watched == Edit5) {
        if (t == QEvent::KeyPress)
            return DigitEdit::Swallow(Edit5, static_cast<QKeyEvent*>(event));
        if (t == QEvent::FocusOut)
            Edit5Exit();
        return false;
    }
    if ((t == QEvent::MouseButtonPress || t == QEvent::MouseMove || t == QEvent::MouseButtonRelease) &&
        watched->property(kDragAreaProperty).toBool()) {
        auto* m = static_cast<QMouseEvent*>(event);
        // The position is in the watched widget's own coordinates, which MouseD and MouseM rely
        // on.
        const QPoint p = m->position().toPoint();
        if (t == QEvent::MouseButtonPress)
            MouseD(p.x(), p.y());
        else if (t == QEvent::MouseMove)
            MouseM(p.x(), p.y());
        else
            MouseU();
        // Handled here: a drag area inside another one must not pass the event on to it, whose
        // coordinates differ.
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Creation and showing

void TForm1::FormCreate() {
    // Options are shown before the settings and the language are loaded. The engine starts only
    // after that, and it receives the options once it is running.
    SettingsStore::LoadDocumentsFolder(S);
    SettingsStore::LoadOptions(S);
    ShowOptions();
    SettingsStore::LoadSettings(S, x(), y());
    LoadLanguage();

    StartupSucceeded = engine::InitBackupEngine(LibraryPath);
    HandOptionsToEngine();

    PageControl1->setCurrentWidget(TabSheet1);
    PageControl2->setCurrentWidget(TabSheet5);
    PlaceWindow();

    SettingsStore::EnsureLastClientDefaults();
    // When the engine fails to start, the main window is never shown and the application is told
    // to terminate.
    if (!StartupSucceeded) {
        App().ShowMainForm = false;
        App().Terminate();
    }
}

// Example: on a 1920x1080 screen a saved X of 3000 becomes 1870, and a saved Y of -40 becomes 0.
void TForm1::PlaceWindow() {
    // Saved positions beyond the right or bottom edge come back to the edge as designed; a
    // position left of or above the screen is pulled back onto it, so the window never hides.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, a 1024x768 area is assumed.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    int left = S.X;
    int top = S.Y;
    if (left > area.width() - 50)
        left = area.width() - 50;
    if (top > area.height() - 150)
        top = area.height() - 150;
    if (left < area.left())
        left = area.left();
    if (top < area.top())
        top = area.top();
    move(left, top);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows, such as a restore from the window system, are skipped, so FormShow runs
    // only for shows the program requests.
    if (!event->spontaneous()) {
        FormShow();
        // The active page turns visible with the window.
        currentPage_ = PageControl1->currentWidget();
        PageShown();
        if (OpenFileMode)
            ShowOpenedFileOnRestorePage();
    }
}

void TForm1::FormShow() {
    // The language is applied on every show. The fixed texts set after it replace whatever
    // captions the language file gave those controls.
    LoadLanguage();
    setWindowTitle(QStringLiteral("Kestrune"));
    Edit1->setText(QString::fromStdString(S.BackupFolder + MakeBackupFileName(SelectedClientCode)));
    Button1->setText(QStringLiteral("Save changes!"));
    Button15->setText(QStringLiteral("Web"));
    Button9->move(371, Button9->y());
    Button11->move(17, Button11->y());

    const bool hasDefault = SettingsStore::ReadDefaultBackDir().has_value();
    CheckBox2->setChecked(hasDefault);
    Edit12->setEnabled(hasDefault);
    Button16->setEnabled(hasDefault);

    // Every node of both trees is numbered in iteration order. AddVersionChildren then looks up
    // installed versions by these numbers and may replace them.
    for (QTreeWidget* tree : {TreeView1, TreeView2}) {
        int position = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            SetNodeCode(*it, position++);
    }
    AddVersionChildren();
    // The first node of TreeView2 is left with no image (-1).
    SetNodeImage(NodeAt(TreeView2, 0), -1);
    LoadLastClientSelection();
    if (OpenFileMode)
        PageControl2->setCurrentWidget(TabSheet13);
}

void TForm1::AddVersionChildren() {
    // Each design node is visited once, whatever is inserted above it.
    std::vector<std::pair<QTreeWidgetItem*, QTreeWidgetItem*>> design;
    // Nodes are paired by position, and only as far as the shorter tree goes.
    const int count = std::min(NodeCount(TreeView1), NodeCount(TreeView2));
    for (int p = 0; p < count; ++p)
        design.emplace_back(NodeAt(TreeView1, p), NodeAt(TreeView2, p));

    for (auto [backupNode, scheduleNode] : design) {
        engine::TVersionArray versions(100);
        // Zero versions leave the pair unchanged. Exactly one gives both nodes that version's
        // code. Two or more add one child per version under each node.
        const int n = engine::GetInstalledVersions(NodeCode(backupNode), versions);
        if (n == 1) {
            SetNodeCode(backupNode, versions[0].Code);
            SetNodeCode(scheduleNode, versions[0].Code);
        } else if (n >= 2) {
            SetNodeImage(scheduleNode, -1);
            for (int i = 0; i < n; ++i) {
                const auto& v = versions[static_cast<size_t>(i)];
                auto* b = new QTreeWidgetItem(backupNode);
                b->setText(0, QString::fromStdString(v.Caption));
                SetNodeImage(b, NodeImage(backupNode));
                SetNodeCode(b, v.Code);
                auto* s = new QTreeWidgetItem(scheduleNode);
                s->setText(0, QString::fromStdString(v.Caption));
                SetNodeImage(s, -1);
                SetNodeCode(s, v.Code);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Settings and the controls

void TForm1::LoadLanguage() {
    QString memo = Memo1->toPlainText();
    // The lines are joined with CRLF and a final CRLF is added. An empty memo gives an empty
    // string.
    memo.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const std::string builtin = memo.isEmpty() ? std::string() : memo.toStdString() + "\r\n";
    const SettingsStore::LanguageResult lang = SettingsStore::LoadLanguage(S, builtin);
    LngP->obj.FileName = lang.Path;
    LngM->obj.FileName = lang.Path;
    engine::Engine().LanguageFile = lang.Path;

    // Captions go to the windows in languageWindows_, or only to this window when that list is
    // empty.
    CaptionApplier captions(languageWindows_.empty() ? std::vector<QWidget*>{this} : languageWindows_);
    // The message file is opened only when the captions loaded.
    if (LngP->obj.LoadLanguage(captions))
        LngM->obj.Open();

    // Edit1 is set to the bare backup folder here; FormShow then adds the backup file name after
    // this call.
    Edit1->setText(QString::fromStdString(S.BackupFolder));
    Edit4->setText(QString::fromStdString(S.AutoBackupFolder));
    ShowSchedule(true);
}

void TForm1::ShowSchedule(bool runTickHandler) {
    {
        // QSignalBlocker on nullptr blocks nothing, so CheckBox3's handler runs only when
        // runTickHandler is true.
        QSignalBlocker quiet(runTickHandler ? nullptr : CheckBox3);
        CheckBox3->setChecked(S.AutoBackup);
    }
    Edit3->setText(QString::number(S.BackupInterval));
    // A period outside the combo box's range selects no entry (-1).
    ComboBox3->setCurrentIndex(S.BackupPeriod >= 0 && S.BackupPeriod < ComboBox3->count() ? S.BackupPeriod : -1);
    // The pickers show the start to the millisecond; their handlers would store that rounding
    // back as a change of this window's own.
    const QSignalBlocker quietDate(DateTime1);
    const QSignalBlocker quietTime(Time1);
    const plat::DateParts d = plat::decodeDate(S.BackupDate);
    DateTime1->setDate(QDate(d.year, d.month, d.day));
    const plat::TimeParts t = plat::decodeTime(S.BackupTime);
    Time1->setTime(QTime(t.hour, t.minute, t.second, t.msec));
}

bool TForm1::TypedPathOnADrive(QLineEdit* edit, bool hostPathsOnly) {
    const std::string text = edit->text().toStdString();
    // In host-paths-only mode, any text that does not start with '/' is accepted unchanged,
    // including empty text.
    if (hostPathsOnly && (text.empty() || text[0] != '/'))
        return true;
    const std::optional<std::string> onADrive = WindowsPathOnADrive(text);
    // When the text cannot be placed on a drive, the user is told, focus returns to the field, and
    // the caller gets false.
    if (!onADrive) {
        TellNoDrive(text);
        edit->setFocus();
        return false;
    }
    if (*onADrive != text)
        edit->setText(QString::fromStdString(*onADrive));
    return true;
}

void TForm1::TellNoDrive(const std::string& typed) {
    std::string drives;
    // This builds a list such as "C:, D:, Z:" from the current drives.
    for (char letter : plat::drives())
        drives += (drives.empty() ? "" : ", ") + std::string(1, letter) + ":";
    plat::ui().messageBox("No drive of the Wine prefix holds \"" + typed +
                              "\": choose a folder on one of its drives (" + drives + ").",
                          "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Warning);
}

void TForm1::TellKeptOthers() {
    plat::ui().messageBox(
        "Another Kestrune window changed these settings since this one read them. Its changes are kept; "
        "what you changed here in the same places was not saved.",
        "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Information);
}

std::string TForm1::Message(const std::string& key) {
    return LngM->obj.ReadMessage(key);
}

void TForm1::SaveSettings() {
    S.X = x();
    S.Y = y();
    // The shell tree's path is saved along with the settings, and a failed write is reported.
    if (!SettingsStore::SaveSettings(S, ShellTreePath()))
        SettingsStore::ReportWriteFailure();
}

void TForm1::LoadLastClientSelection() {
    const engine::TClientCode code = SettingsStore::LoadLastClientCode();
    SelectedClientCode = code;
    QTreeWidgetItem* node = nullptr;
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it)
        if (NodeCode(*it) == code) {
            node = *it;
            break;
        }
    // The stored selection is read before either branch, so the snapshot records what was on disk
    // when this window loaded it.
    const std::string stored = SettingsStore::StoredSelection(SettingsStore::LastClientKeyPath);
    // With no node for the code, the snapshot records the check lists as they already stand.
    if (!node) {
        LastClientShown = {true, code, CheckRows::Get(CheckListBox1), CheckRows::Get(CheckListBox2), stored};
        return;
    }
    TreeView1->setCurrentItem(node);
    std::vector<std::string> identities, items;
    const bool itemsEnabled = engine::ListClientContents(code, identities, items);
    CheckListBox2->setEnabled(itemsEnabled);
    SelectionRows idRows = CheckRows::FromNames(identities);
    SelectionRows itemRows = CheckRows::FromNames(items);
    SettingsStore::LoadLastClientTicks(idRows, itemRows, itemsEnabled);
    CheckRows::Set(CheckListBox1, idRows);
    CheckRows::Set(CheckListBox2, itemRows);
    // LastClientShown keeps what this window showed, for SaveOwnSelection to compare against at
    // closing time.
    LastClientShown = {true, code, CheckRows::Get(CheckListBox1), CheckRows::Get(CheckListBox2), stored};
}

void TForm1::SaveLastClientSelection() {
    // A selection another window saved since this one showed its own is kept.
    if (SettingsStore::SaveOwnSelection(LastClientShown, SettingsStore::LastClientKeyPath, SelectedClientCode,
                                        CheckRows::Get(CheckListBox1),
                                        CheckRows::Get(CheckListBox2)) == SaveOutcome::Failed)
        SettingsStore::ReportWriteFailure();
}

// ---------------------------------------------------------------------------------------------
// Pages

void TForm1::ColourPanel(QFrame* panel) {
    // The panel takes this window's background colour and is repainted at once.
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, palette().color(QPalette::Window));
    panel->setPalette(pal);
    panel->repaint();
}

void TForm1::PageChanged(int) {
    QWidget* previous = currentPage_;
    currentPage_ = PageControl1->currentWidget();
    // Leaving TabSheet4 runs its hide handler before the new page's show handler.
    if (previous == TabSheet4)
        TabSheet4Hide();
    PageShown();
}

void TForm1::PageShown() {
    if (currentPage_ == TabSheet1)
        TabSheet1Show();
    else if (currentPage_ == TabSheet2)
        TabSheet2Show();
    else if (currentPage_ == TabSheet4)
        TabSheet4Show();
    else if (currentPage_ == TabSheet3)
        TabSheet3Show();
}

void TForm1::TabSheet1Show() {
    TreeView1->expandAll();
    ColourPanel(Panel6);
}

// ---------------------------------------------------------------------------------------------
// Closing

void TForm1::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    // FormCloseQuery may veto the close. On acceptance the settings are saved first, and then the
    // application is told the main window closed.
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    App().MainFormClosed();
}

void TForm1::FormCloseQuery(bool& canClose) {
    // Every close request asks the engine to abort its running work. The close itself is always
    // allowed.
    engine::Engine().AbortRequested = 1;
    canClose = true;
}

void TForm1::FormClose() {
    SettingsStore::OneWriteFailureBox oneBox;  // a settings file that cannot be written: one box
    // Closing while on TabSheet4 runs its hide handler, because PageChanged does not fire when the
    // window closes.
    if (PageControl1->currentWidget() == TabSheet4)
        TabSheet4Hide();
    SaveLastClientSelection();
    SaveSettings();
}

void TForm1::FormDestroy() {
    if (Tray1)
        Tray1->Visible = false;
    engine::DoneBackupEngine();
}

void TForm1::Button8Click() {
    const std::string infobak = engine::Engine().WorkDir + "\\infobak.ini";
    // The WorkDir check keeps an empty work folder from producing the path "\infobak.ini".
    if (!engine::Engine().WorkDir.empty() && plat::fileExists(infobak))
        plat::deleteFile(infobak);
    // close() goes through closeEvent, so the usual saving still happens.
    close();
}

void TForm1::Button11Click() {
    // Form4 may not exist, in which case the button does nothing.
    if (Form4)
        Form4->exec();
}

void TForm1::Button15Click() {
    const std::string address = ProductWebAddress();
    if (!OpenWebAddress(address))
        ReportOpenFailure(address);
}

void TForm1::Image1Click() {
    Button15Click();
}

void TForm1::Button9Click() {
    const std::string path = S.AppFolder + product::HelpFile;
    std::error_code ec;
    // The help file must exist as a regular file. A failure to open it is reported separately.
    if (!std::filesystem::is_regular_file(path, ec))
        plat::ui().messageBox(" Help can't find!", "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::None);
    else if (!OpenLocalFile(path))
        ReportOpenFailure(path);
}

// ---------------------------------------------------------------------------------------------
// Dragging the window by its background areas

void TForm1::MouseD(int x, int y) {
    // The press point is stored in the drag area's own coordinates.
    WindowDragging = true;
    DragStartX = x;
    DragStartY = y;
}

void TForm1::MouseM(int x, int y) {
    if (!WindowDragging)
        return;
    // The window moves by the pointer's offset from the press point. Example: a press at (10,10)
    // and a move at (15,12) shift the window 5 right and 2 down, which puts the press point back
    // under the pointer.
    move(this->x() + x - DragStartX, this->y() + y - DragStartY);
}

void TForm1::MouseU() {
    // Releasing the button ends the drag, so later mouse moves no longer move the window.
    WindowDragging = false;
}
