// The design of the main window: every control with its name, place, size and design caption.
#include "app/Unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeView>
#include <QTreeWidget>

namespace {

// Creates a widget owned by its parent, with its design name as objectName and its design
// geometry. Every control built here goes through this helper or the ones below.
template <class W>
W* make(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

// Labels are plain text. With a width the label keeps the text's height, as in Label46 at 460
// wide. Without one it sizes itself to its caption.
QLabel* label(QWidget* parent, const char* name, const char* caption, int left, int top, int width = 0) {
    auto* l = new QLabel(QString::fromUtf8(caption), parent);
    l->setTextFormat(Qt::PlainText);  // shows names from a backup: never read as markup
    l->setObjectName(QString::fromLatin1(name));
    l->move(left, top);
    if (width > 0)
        l->resize(width, l->sizeHint().height());
    else
        l->adjustSize();
    return l;
}

// Buttons default to the design size of 75 by 25.
QPushButton* button(QWidget* parent, const char* name, const char* caption, int left, int top, int width = 75,
                    int height = 25) {
    auto* b = make<QPushButton>(parent, name, left, top, width, height);
    b->setText(QString::fromUtf8(caption));
    return b;
}

QFrame* panel(QWidget* parent, const char* name) {
    auto* p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    // Background filling lets a panel's palette colour show behind its children.
    p->setAutoFillBackground(true);
    return p;
}

QListWidget* checkList(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* l = make<QListWidget>(parent, name, left, top, width, height);
    // Check lists allow at most one selected row at a time.
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    return l;
}

QRadioButton* radio(QWidget* parent, const char* name, const char* caption, int left, int top, int width) {
    auto* r = make<QRadioButton>(parent, name, left, top, width, 17);
    r->setText(QString::fromUtf8(caption));
    return r;
}

QCheckBox* tick(QWidget* parent, const char* name, const char* caption, int left, int top, int width) {
    auto* c = make<QCheckBox>(parent, name, left, top, width, 17);
    c->setText(QString::fromUtf8(caption));
    return c;
}

// The page is created without a parent. addTab hands it to the tab widget, which then owns it.
QWidget* page(QTabWidget* pages, const char* name, const char* caption) {
    auto* p = new QWidget;
    p->setObjectName(QString::fromLatin1(name));
    pages->addTab(p, QString::fromUtf8(caption));
    return p;
}

// Small drawn icons: a coloured envelope per client, check boxes for the schedule tree.
QIcon envelope(QColor colour) {
    // A 16 by 16 transparent envelope: a body rectangle plus two lines from the top corners
    // meeting at (8, 9) form the flap. The outline is the fill colour darkened.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(colour.darker(160));
    p.setBrush(colour);
    p.drawRect(1, 3, 13, 10);
    p.drawLine(1, 3, 8, 9);
    p.drawLine(14, 3, 8, 9);
    return QIcon(pm);
}

// An unticked box is an empty white square. A ticked one adds a green two-pixel check mark inside
// it.
QIcon tickBox(bool ticked) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(2, 2, 11, 11);
    if (ticked) {
        QPen pen(QColor(0, 128, 0));
        pen.setWidth(2);
        p.setPen(pen);
        p.drawLine(4, 8, 7, 11);
        p.drawLine(7, 11, 12, 4);
    }
    return QIcon(pm);
}

// The banner is 557 by 70, the size of Panel8 and Image1. It shows the name on the left and the
// tagline right-aligned.
QPixmap banner() {
    QPixmap pm(557, 70);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 557, 0);
    g.setColorAt(0, QColor(24, 64, 120));
    g.setColorAt(1, QColor(90, 150, 210));
    p.fillRect(pm.rect(), g);
    p.setPen(Qt::white);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(30);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(20, 0, 400, 70), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Kestrune"));
    f.setPixelSize(12);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(200, 0, 340, 70), Qt::AlignVCenter | Qt::AlignRight,
               QStringLiteral("Back up and restore your e-mail"));
    return pm;
}

// One row of the client trees. A root row starts a new top-level node, and each non-root row
// becomes a child of the latest root. The icon is an index into ImageList1.
struct DesignNode {
    const char* caption;
    bool root;
    int icon;
};

// Listed in pre-order, so a node's position is also its code: 0 is the "Email Client" heading, 1
// to 9 are the clients and 10 is the favorites heading. Icons 0 to 10 match the 11 colours in
// BuildComponents.
constexpr DesignNode kClientNodes[] = {
    {"Email Client", true, 10},
    {"Outlook Express", false, 0},
    {"MS Outlook", false, 1},
    {"Eudora", false, 2},
    {"IncrediMail", false, 3},
    {"PegasusMail", false, 4},
    {"The Bat", false, 5},
    {"Poco Mail", false, 6},
    {"Opera Mail", false, 7},
    {"Netscape Messenger", false, 8},
    {"Internet Explorer Favorites", true, 9},
};

// Each tree node keeps its code and its image index as item data under these two roles.
constexpr int kCodeRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;

}  // namespace

// The image lists must exist before the trees, because SetNodeImage reads them. The frame must
// come before the pages, because the pages fill its tab sheets. Handlers are connected last, once
// every control exists.
TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kestrune"));
    // Single fixed border with system menu and minimise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The fixed height of 434 is what places the bottom bar at 434 - 41 in BuildFrame.
    setFixedSize(558, 434);
    move(355, 143);
    BuildComponents();
    BuildFrame();
    BuildBackupPage();
    BuildRestorePage();
    BuildSchedulePage();
    BuildOptionsPage();
    BuildHiddenPages();
    InitHandlers();
}

void TForm1::BuildComponents() {
    Folder1 = new TBrowseForFolder(this, QStringLiteral("Folder1"));
    Save1 = new TSaveDialog(this, QStringLiteral("Save1"));
    Save1->DefaultExt = "qvx";
    Save1->Filter = "Brisquel file (*.qvx)|*.qvx";
    ImageList1 = new TImageList(this, QStringLiteral("ImageList1"));
    // Eleven colours give ImageList1 eleven envelopes, indexed 0 to 10 as kClientNodes uses them.
    const QColor colours[] = {QColor(40, 110, 200), QColor(230, 160, 40), QColor(120, 80, 160), QColor(200, 60, 60),
                              QColor(60, 150, 90),  QColor(90, 90, 90),   QColor(50, 170, 190), QColor(210, 40, 40),
                              QColor(20, 100, 60),  QColor(250, 200, 40), QColor(80, 120, 180)};
    for (const QColor& c : colours)
        ImageList1->Images.push_back(envelope(c));
    ImageList2 = new TImageList(this, QStringLiteral("ImageList2"));
    // ImageList2 holds the schedule tree's icons: 0 is unticked, 1 is ticked and 2 is the
    // heading's envelope.
    ImageList2->Images = {tickBox(false), tickBox(true), envelope(QColor(80, 120, 180))};
    BuildEngineComponents();
}

void TForm1::BuildFrame() {
    Panel8 = panel(this, "Panel8");
    Panel8->setGeometry(0, 0, 557, 70);
    Image1 = make<QLabel>(Panel8, "Image1", 0, 0, 557, 70);
    Image1->setTextFormat(Qt::PlainText);
    Image1->setPixmap(banner());
    Image1->setCursor(Qt::PointingHandCursor);

    // The second page control lies behind the first: created first, so drawn below it.
    PageControl2 = make<QTabWidget>(this, "PageControl2", -2, 72, 560, 233);
    // The hidden page control has no tabs and takes no focus, so only code switches its pages.
    PageControl2->tabBar()->hide();
    PageControl2->setFocusPolicy(Qt::NoFocus);

    PageControl1 = make<QTabWidget>(this, "PageControl1", 1, 77, 560, 316);
    PageControl1->tabBar()->setExpanding(false);
    TabSheet1 = page(PageControl1, "TabSheet1", "Backup");
    TabSheet2 = page(PageControl1, "TabSheet2", "Restore");
    TabSheet4 = page(PageControl1, "TabSheet4", "Schedule");
    TabSheet3 = page(PageControl1, "TabSheet3", "Options");

    Panel5 = panel(this, "Panel5");
    Panel5->setGeometry(0, 434 - 41, 558, 41);
    Button11 = button(Panel5, "Button11", "About", 17, 8);
    Button15 = button(Panel5, "Button15", "Web", 112, 8);
    Button9 = button(Panel5, "Button9", "Help", 371, 8);
    Button8 = button(Panel5, "Button8", "Exit", 463, 8);
}

void TForm1::BuildBackupPage() {
    Panel6 = panel(TabSheet1, "Panel6");
    Panel6->setGeometry(0, 0, 552, 288);
    Label1 = label(Panel6, "Label1", "Data to backup", 8, 4);
    Label2 = label(Panel6, "Label2", "Identities", 192, 4);
    Label3 = label(Panel6, "Label3", "Items", 376, 4);
    TreeView1 = make<QTreeWidget>(Panel6, "TreeView1", 8, 20, 177, 168);
    BuildClientTree(TreeView1, true);
    CheckListBox1 = checkList(Panel6, "CheckListBox1", 192, 20, 177, 168);
    CheckListBox2 = checkList(Panel6, "CheckListBox2", 376, 20, 168, 168);
    // The warning sits over the identities list and stays hidden until TreeView1Click shows it.
    Label66 = label(Panel6, "Label66", "The Email Client is not Installed!", 200, 80, 160);
    Label66->setWordWrap(true);
    Label66->adjustSize();
    Label66->setStyleSheet(QStringLiteral("color: red"));
    Label66->hide();

    GroupBox7 = make<QGroupBox>(Panel6, "GroupBox7", 8, 194, 536, 88);
    GroupBox7->setTitle(QStringLiteral("Backup Location"));
    Label4 = label(GroupBox7, "Label4", "Save backup file to:", 10, 22);
    Edit1 = make<QLineEdit>(GroupBox7, "Edit1", 10, 42, 320, 23);
    Button3 = button(GroupBox7, "Button3", "Browse", 336, 41);
    Button2 = button(GroupBox7, "Button2", "Create BackUp!", 420, 30, 106, 40);
    QFont bold = Button2->font();
    bold.setBold(true);
    Button2->setFont(bold);
}

void TForm1::BuildRestorePage() {
    Panel1 = panel(TabSheet2, "Panel1");
    Panel1->setGeometry(0, 0, 552, 288);
    Label18 = label(Panel1, "Label18", "Please select the backup file", 8, 4);
    Label5 = label(Panel1, "Label5", "Identities", 232, 4);
    Label6 = label(Panel1, "Label6", "Items", 392, 4);
    ShellTreeView1 = make<TShellTreeView>(Panel1, "ShellTreeView1", 8, 20, 217, 174);
    CheckListBox3 = checkList(Panel1, "CheckListBox3", 232, 20, 153, 174);
    CheckListBox4 = checkList(Panel1, "CheckListBox4", 392, 20, 152, 174);

    GroupBox1 = make<QGroupBox>(Panel1, "GroupBox1", 8, 198, 536, 84);
    GroupBox1->setTitle(QStringLiteral(" Restore Location "));
    RadioButton1 = radio(GroupBox1, "RadioButton1", "Restore directly in the Email Client ", 10, 22, 260);
    RadioButton1->setChecked(true);
    RadioButton2 = radio(GroupBox1, "RadioButton2", "Restore to a custom path", 10, 50, 170);
    Edit2 = make<QLineEdit>(GroupBox1, "Edit2", 200, 47, 166, 23);
    Button4 = button(GroupBox1, "Button4", "Browse", 372, 46, 70, 25);
    Button5 = button(GroupBox1, "Button5", "Restore", 450, 30, 76, 40);
    QFont bold = Button5->font();
    bold.setBold(true);
    Button5->setFont(bold);
    // Restore starts disabled.
    Button5->setEnabled(false);
}

void TForm1::BuildSchedulePage() {
    Panel2 = panel(TabSheet4, "Panel2");
    Panel2->setGeometry(0, 0, 552, 288);
    CheckBox3 = tick(Panel2, "CheckBox3", "Enable Scheduled Backups", 8, 4, 250);
    Label8 = label(Panel2, "Label8", "Data to Backup", 8, 26);
    Label13 = label(Panel2, "Label13", "Identities", 192, 26);
    Label9 = label(Panel2, "Label9", "Items", 376, 26);
    TreeView2 = make<QTreeWidget>(Panel2, "TreeView2", 8, 42, 177, 150);
    BuildClientTree(TreeView2, false);
    CheckListBox6 = checkList(Panel2, "CheckListBox6", 192, 42, 177, 150);
    CheckListBox7 = checkList(Panel2, "CheckListBox7", 376, 42, 168, 150);

    Label10 = label(Panel2, "Label10", "Back Up data every", 8, 203);
    Edit3 = make<QLineEdit>(Panel2, "Edit3", 134, 199, 30, 23);
    ComboBox3 = make<QComboBox>(Panel2, "ComboBox3", 170, 199, 84, 23);
    ComboBox3->addItems(
        {QStringLiteral("Hours"), QStringLiteral("Days"), QStringLiteral("Weeks"), QStringLiteral("Months")});
    Label11 = label(Panel2, "Label11", "Backup start day:", 264, 203);
    DateTime1 = make<QDateEdit>(Panel2, "DateTime1", 384, 199, 110, 23);
    DateTime1->setCalendarPopup(true);
    Label12 = label(Panel2, "Label12", "Backup time:", 264, 231);
    Time1 = make<QTimeEdit>(Panel2, "Time1", 384, 227, 110, 23);
    Time1->setDisplayFormat(QStringLiteral("HH:mm"));
    Label14 = label(Panel2, "Label14", "Backups Folder", 8, 262);
    Edit4 = make<QLineEdit>(Panel2, "Edit4", 108, 258, 350, 23);
    Button6 = button(Panel2, "Button6", "Browse", 464, 257);
}

void TForm1::BuildOptionsPage() {
    Panel3 = panel(TabSheet3, "Panel3");
    Panel3->setGeometry(0, 0, 552, 288);

    GroupBox2 = make<QGroupBox>(Panel3, "GroupBox2", 8, 4, 266, 112);
    GroupBox2->setTitle(QStringLiteral(" Back Up Mode "));
    RadioButton3 = radio(GroupBox2, "RadioButton3", "Overwrite the last backup file", 10, 24, 250);
    RadioButton3->setChecked(true);
    RadioButton4 = radio(GroupBox2, "RadioButton4", "Back Up to a new file", 10, 50, 250);
    // Keep only the last 3 backups is the design default, with the tick box unticked.
    CheckBox4 = tick(GroupBox2, "CheckBox4", "Keep only the last", 26, 80, 130);
    Edit5 = make<QLineEdit>(GroupBox2, "Edit5", 158, 77, 28, 23);
    Edit5->setText(QStringLiteral("3"));
    Label15 = label(GroupBox2, "Label15", "backups.", 192, 81);

    GroupBox3 = make<QGroupBox>(Panel3, "GroupBox3", 280, 4, 264, 112);
    GroupBox3->setTitle(QStringLiteral(" Volumes "));
    RadioButton14 = radio(GroupBox3, "RadioButton14", "Backup to one single file", 10, 24, 240);
    RadioButton14->setChecked(true);
    RadioButton15 = radio(GroupBox3, "RadioButton15", "Split backup to volumes", 10, 50, 240);
    ComboBox4 = make<QComboBox>(GroupBox3, "ComboBox4", 26, 76, 200, 23);
    ComboBox4->addItems({QStringLiteral("Floppy Disk (1.44 Mb)"), QStringLiteral("ZIP 100Mb"),
                         QStringLiteral("ZIP 250Mb"), QStringLiteral("CD 650Mb"), QStringLiteral("CD 700Mb")});

    GroupBox8 = make<QGroupBox>(Panel3, "GroupBox8", 8, 122, 536, 88);
    GroupBox8->setTitle(QStringLiteral("Defaults"));
    CheckBox2 = tick(GroupBox8, "CheckBox2", "Enable Default Backup location", 10, 24, 300);
    Edit12 = make<QLineEdit>(GroupBox8, "Edit12", 10, 52, 420, 23);
    // The default backup location cannot be typed into the read-only edit.
    Edit12->setReadOnly(true);
    Button16 = button(GroupBox8, "Button16", "Browers", 440, 51);

    Button1 = button(Panel3, "Button1", "Save change!", 316, 236, 110, 28);
    Button7 = button(Panel3, "Button7", "Restore to default", 432, 236, 112, 28);
}

void TForm1::BuildHiddenPages() {
    // Thirteen pages, TabSheet5 to TabSheet17. The captions skip "2". Only indices 0, 5 and 8 are
    // kept as TabSheet5, TabSheet10 and TabSheet13.
    const char* names[] = {"TabSheet5",  "TabSheet6",  "TabSheet7",  "TabSheet8",  "TabSheet9",
                           "TabSheet10", "TabSheet11", "TabSheet12", "TabSheet13", "TabSheet14",
                           "TabSheet15", "TabSheet16", "TabSheet17"};
    const char* captions[] = {"1", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14"};
    for (int i = 0; i < 13; ++i) {
        QWidget* p = page(PageControl2, names[i], captions[i]);
        if (i == 0)
            TabSheet5 = p;
        else if (i == 5)
            TabSheet10 = p;
        else if (i == 8)
            TabSheet13 = p;
    }
    // Both progress bars run from 0 to 100 and start empty, with Label46 between them.
    ProgressBar1 = make<QProgressBar>(TabSheet10, "ProgressBar1", 40, 60, 460, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar2 = make<QProgressBar>(TabSheet10, "ProgressBar2", 40, 110, 460, 17);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    Label46 = label(TabSheet10, "Label46", "", 40, 88, 460);

    Label53 = label(TabSheet13, "Label53", "Choose items to restore", 60, 16);
    Label54 = label(TabSheet13, "Label54", "Identities:", 60, 52);
    Label55 = label(TabSheet13, "Label55", "Items in main identity", 296, 52);
    CheckListBox9 = checkList(TabSheet13, "CheckListBox9", 60, 72, 225, 113);
    CheckListBox10 = checkList(TabSheet13, "CheckListBox10", 296, 72, 161, 113);
    // The control starts on TabSheet5, the first of the hidden pages.
    PageControl2->setCurrentWidget(TabSheet5);
}

// The Backup tree gets one envelope per client. The Schedule tree gets the envelope (2) on its
// first node and an unticked box (0) on every other node. TreeView1 is already assigned when it is
// built here, so SetNodeImage picks the right image list.
void TForm1::BuildClientTree(QTreeWidget* tree, bool backupIcons) {
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setIndentation(19);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    QTreeWidgetItem* root = nullptr;
    int position = 0;
    for (const DesignNode& d : kClientNodes) {
        QTreeWidgetItem* item;
        if (d.root) {
            item = new QTreeWidgetItem(tree);
            root = item;
        } else {
            item = new QTreeWidgetItem(root);
        }
        item->setText(0, QString::fromUtf8(d.caption));
        // The code stored on a node is its design position, so NodeAt(tree, NodeCode(node)) gives
        // the node back.
        item->setData(0, kCodeRole, position);
        SetNodeImage(item, backupIcons ? d.icon : (position == 0 ? 2 : 0));
        ++position;
    }
}

// Walks the tree in pre-order, counting collapsed children too, until the position is reached.
// Negative positions and positions past the end give null.
QTreeWidgetItem* TForm1::NodeAt(QTreeWidget* tree, int position) {
    if (position < 0)
        return nullptr;
    int i = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it, ++i)
        if (i == position)
            return *it;
    return nullptr;
}

int TForm1::NodeCount(QTreeWidget* tree) {
    int n = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        ++n;
    return n;
}

int TForm1::NodeCode(const QTreeWidgetItem* node) {
    // A null node reads as code 0, which is also the heading's code.
    return node ? node->data(0, kCodeRole).toInt() : 0;
}

void TForm1::SetNodeCode(QTreeWidgetItem* node, int code) {
    if (node)
        node->setData(0, kCodeRole, code);
}

int TForm1::NodeImage(const QTreeWidgetItem* node) {
    // A null node gives -1. A node never given an image reads as 0, since empty item data converts
    // to 0.
    return node ? node->data(0, kImageRole).toInt() : -1;
}

void TForm1::SetNodeImage(QTreeWidgetItem* node, int index) {
    if (!node)
        return;
    // The index is stored first, so NodeImage reads back what was asked for even when no icon
    // could be drawn.
    node->setData(0, kImageRole, index);
    // Nodes of TreeView1 take ImageList1 and all other nodes take ImageList2. With no image list
    // the node gets an empty icon.
    const TImageList* images = node->treeWidget() == TreeView1 ? ImageList1 : ImageList2;
    node->setIcon(0, images ? images->icon(index) : QIcon());
}
