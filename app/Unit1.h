// The main window: the Backup, Restore, Schedule and Options pages, the hidden second page
// control, the bottom button bar and the components that the engine and the other windows use.
// Controls carry their design names as objectName; handlers carry the design handler names.
#pragma once
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/FormComponents.h"
#include "app/Settings.h"
#include "app/ShellTree.h"
#include "components/FileFind.h"
#include "components/FindProc.h"
#include "components/FindWin.h"
#include "components/LngINISupp.h"
#include "components/MsgINISupp.h"
#include "components/gui/IconTBar.h"
#include "engine/Catalogue.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- frame ----
    QFrame* Panel8 = nullptr;
    QLabel* Image1 = nullptr;
    QTabWidget* PageControl2 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;  // Backup
    QWidget* TabSheet2 = nullptr;  // Restore
    QWidget* TabSheet4 = nullptr;  // Schedule
    QWidget* TabSheet3 = nullptr;  // Options
    QFrame* Panel5 = nullptr;
    QPushButton* Button11 = nullptr;  // About
    QPushButton* Button15 = nullptr;  // Web
    QPushButton* Button9 = nullptr;   // Help
    QPushButton* Button8 = nullptr;   // Exit

    // ---- Backup page ----
    QFrame* Panel6 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QTreeWidget* TreeView1 = nullptr;
    QListWidget* CheckListBox1 = nullptr;
    QListWidget* CheckListBox2 = nullptr;
    QGroupBox* GroupBox7 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button3 = nullptr;
    QLabel* Label66 = nullptr;
    QPushButton* Button2 = nullptr;

    // ---- Restore page ----
    QFrame* Panel1 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    TShellTreeView* ShellTreeView1 = nullptr;
    QListWidget* CheckListBox3 = nullptr;
    QListWidget* CheckListBox4 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;

    // ---- Schedule page ----
    QFrame* Panel2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QLabel* Label8 = nullptr;
    QTreeWidget* TreeView2 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label9 = nullptr;
    QListWidget* CheckListBox6 = nullptr;
    QListWidget* CheckListBox7 = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QComboBox* ComboBox3 = nullptr;
    QLabel* Label11 = nullptr;
    QDateEdit* DateTime1 = nullptr;
    QLabel* Label12 = nullptr;
    QTimeEdit* Time1 = nullptr;
    QLabel* Label14 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QPushButton* Button6 = nullptr;

    // ---- Options page ----
    QFrame* Panel3 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QRadioButton* RadioButton4 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLabel* Label15 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QRadioButton* RadioButton14 = nullptr;
    QRadioButton* RadioButton15 = nullptr;
    QComboBox* ComboBox4 = nullptr;
    QGroupBox* GroupBox8 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QLineEdit* Edit12 = nullptr;
    QPushButton* Button16 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button7 = nullptr;

    // ---- hidden pages of PageControl2 ----
    QWidget* TabSheet5 = nullptr;
    QWidget* TabSheet10 = nullptr;
    QWidget* TabSheet13 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* Label46 = nullptr;
    QLabel* Label53 = nullptr;
    QLabel* Label54 = nullptr;
    QLabel* Label55 = nullptr;
    QListWidget* CheckListBox9 = nullptr;
    QListWidget* CheckListBox10 = nullptr;

    // ---- components ----
    TBrowseForFolder* Folder1 = nullptr;
    TSaveDialog* Save1 = nullptr;
    TOwned<TLngINISupp>* LngP = nullptr;
    TOwned<TMsgINISupp>* LngM = nullptr;
    TIconTaskBar* Tray1 = nullptr;
    TOwned<TProcList>* ProcList1 = nullptr;
    TOwned<TWinList>* WinList1 = nullptr;
    TOwned<TFileSearch>* FileSearch1 = nullptr;
    TImageList* ImageList1 = nullptr;
    TImageList* ImageList2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

    // ---- state of the window ----
    TSettings S;                                  // the settings and options in memory
    std::string BackupFileName;                   // the backup file of the next job
    engine::TClientCode SelectedClientCode = 0;   // client chosen on the Backup page
    engine::TClientCode OperationClientCode = 0;  // client of the job a progress window runs
    engine::TClientCode ScheduleClientCode = 0;   // client current on the Schedule page
    QString ScheduleShown;                        // the schedule's controls when the page was shown
    // What the window showed of stored selections and flags, so that it saves only its own changes.
    SettingsStore::ShownSelection LastClientShown;     // the Backup page's lists
    SettingsStore::ShownSelection ScheduleListsShown;  // the Schedule page's lists
    std::map<int, bool> ScheduleFlagsShown;            // client code -> Selected as the page read it
    bool StartupSucceeded = false;                     // the archive library was bound
    bool OpenFileMode = false;                         // started with a backup file to open
    bool WindowDragging = false;
    int DragStartX = 0;
    int DragStartY = 0;

    // The archive library the creation loads; empty: the one in the program folder.
    static inline std::string LibraryPath;

    // ---- creation, showing, closing ----
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& canClose);
    void FormClose();
    void FormDestroy();
    void AddVersionChildren();

    // ---- settings bound to the controls ----
    void LoadLanguage();
    void SaveSettings();
    void LoadLastClientSelection();
    void SaveLastClientSelection();
    // The schedule in memory into the Schedule page's controls; the tick box's handler (which
    // starts or stops the agent) runs only when asked.
    void ShowSchedule(bool runTickHandler);
    // Another window's change was kept instead of this one's: the user is told once.
    void TellKeptOthers();
    // The edit's text as a Windows path on a drive of the prefix: a host path is shown mapped
    // (Z:\home\...). False after telling the user that no drive holds it. With hostPathsOnly,
    // only text that begins with '/' is judged.
    bool TypedPathOnADrive(QLineEdit* edit, bool hostPathsOnly);
    static void TellNoDrive(const std::string& typed);
    // The windows the language loader reaches (creation order); by default this window alone.
    void SetLanguageWindows(std::vector<QWidget*> windows) { languageWindows_ = std::move(windows); }
    std::string Message(const std::string& key);  // LngM's text of a message key

    // ---- Backup page ----
    void TabSheet1Show();
    void TreeView1Click();
    void Edit1Change();
    void Edit1Exit();
    void Button3Click();
    void Button2Click();
    std::string MakeBackupFileName(engine::TClientCode code) const;
    void FileSearch1FileFind(const std::string& fullpath);
    // Runs FileSearch1 with a search text (folder and masks) for the engine.
    void RunFileSearch(const std::string& searchFile);
    // The engine's options that the window keeps (volumes) handed over before a job.
    void HandOptionsToEngine();

    // ---- Restore and Schedule pages (shown/hidden) ----
    void TabSheet2Show();
    void TabSheet4Show();
    void TabSheet4Hide();
    QString ScheduleControls() const;  // start day, time, interval and unit as one text

    // ---- Schedule page (Unit1Schedule.cpp) ----
    void InitScheduleHandlers();
    void LoadScheduleSelection(engine::TClientCode code);
    SaveOutcome SaveScheduleSelection(engine::TClientCode code);
    void CheckBox3Click();
    void TreeView2MouseDown();
    void TreeView2MouseUp(int x, int y);
    // The selected node of the schedule tree taken as clicked (by the mouse, or Enter and Space
    // from the keyboard); toggleIcon: the click was on its icon (or Space).
    void TreeView2Chosen(bool toggleIcon);
    void TreeView2Exit();
    void CheckListBox6Exit();
    void CheckListBox7Exit();
    void Edit3Exit();
    void Edit3Change();
    void ComboBox3Change();
    void DateTime1Change();
    void Time1Change();
    void Edit4Change();
    void Button6Click();
    // Whether a point of the schedule tree's viewport lies on a node's icon.
    bool OnScheduleNodeIcon(int x, int y) const;
    // The Restore page's shell tree: its current path as a Windows path ("" when none).
    std::string ShellTreePath() const;
    // Shows a path in the shell tree; false with the tree's error text when it cannot.
    bool SetShellTreePath(const std::string& winPath, std::string* error = nullptr);

    // ---- Restore page (Unit1Restore.cpp) ----
    void ShellTreeView1Click();
    void RadioButton1Click();
    void RadioButton2Click();
    void Edit2Change();
    void Button4Click();
    void Button5Click();
    // The archive a restore reads: the file that was read, its extension folded to ".qvx"
    // only where that names the same file.
    static std::string RestoreArchivePath(const std::string& readPath);

    // ---- hidden pages (Unit1Hidden.cpp) ----
    void TabSheet13Show();
    void ShowOpenedFileOnRestorePage();  // open-file mode: the file on the Restore page

    // ---- Options page ----
    void TabSheet3Show();
    void ShowOptions();
    bool ReadBackupModeFromControls(TSettings& s);
    void SetDefaultOptions();
    void RadioButton3Click();
    void RadioButton4Click();
    void RadioButton14Click();
    void RadioButton15Click();
    void ComboBox4Change();
    void Edit5Exit();
    void CheckBox2Click();
    void Edit12Change();
    void Button16Click();
    void Button7Click();
    void Button1Click();

    // ---- bottom bar, banner, dragging ----
    void Button8Click();
    void Button11Click();
    void Button15Click();
    void Button9Click();
    void Image1Click();
    void MouseD(int x, int y);
    void MouseM(int x, int y);
    void MouseU();

    // The window's position from the saved X, Y, kept on the screen.
    void PlaceWindow();

    // The node at a tree position (pre-order, as the design lists them); null past the end.
    static QTreeWidgetItem* NodeAt(QTreeWidget* tree, int position);
    static int NodeCount(QTreeWidget* tree);
    // Enter, Return or Space without modifiers: the keyboard's click on a tree's current node.
    static bool IsChooseKey(const QEvent* event);
    static int NodeCode(const QTreeWidgetItem* node);
    static void SetNodeCode(QTreeWidgetItem* node, int code);
    // The node's icon by image-list index (-1: none), kept with the node.
    static int NodeImage(const QTreeWidgetItem* node);
    void SetNodeImage(QTreeWidgetItem* node, int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void PageChanged(int index);
    void PageShown();  // the show handler of the page that just turned visible
    void ColourPanel(QFrame* panel);
    void BuildFrame();
    void BuildBackupPage();
    void BuildRestorePage();
    void BuildSchedulePage();
    void BuildOptionsPage();
    void BuildHiddenPages();
    void BuildComponents();
    void BuildClientTree(QTreeWidget* tree, bool backupIcons);
    void BuildEngineComponents();
    void InitHandlers();
    void InitRestoreHandlers();
    void InitHiddenPageHandlers();
    // Empties an identity and an item list and fills them from a backup file (never from a control
    // file an earlier reading left); false when it names no client.
    bool ReadBackupIntoLists(const std::string& archivePath, QListWidget* identities, QListWidget* items);

    std::vector<QWidget*> languageWindows_;
    QWidget* currentPage_ = nullptr;
};

// The program's main window (created first by the program start).
extern TForm1* Form1;
