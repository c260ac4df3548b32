/*
 * Builds a Qt tree model of drives, folders and files under one "My Computer" node, and a tree
 * view that shows it. Each Node owns its children through unique_ptr and keeps a parent pointer
 * and a row number, and every model index carries a raw Node pointer as its internal pointer.
 * readEntries asks the platform layer for the drives or a folder's entries. list inserts those
 * entries into a node once and marks it listed. relist merges in entries that have appeared since,
 * and indexOfPath walks a Windows path through childNamed, listing or relisting folders on the
 * way. The view reads a folder's entries when it is expanded, and SetPath opens the ancestors of
 * the node it finds before making that node current.
 */
#include "app/ShellTree.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

#include <algorithm>
#include <cctype>

#include "components/gui/folderBrowse.h"
#include "platform/paths.h"
#include "platform/strutil.h"

// One entry of the tree. The node owns its children, while parent and row let the model turn a
// node back into a model index.
struct TShellTreeModel::Node {
    Kind kind = Kind::Folder;
    QString label;
    std::string name;  // entry name (drives: "C:")
    std::string path;  // Windows path ("" for My Computer)
    // Set only for Drive nodes; data() passes it to plat::driveType to choose the drive's icon.
    char driveLetter = 0;
    Node* parent = nullptr;
    // Must equal this node's position in parent->children, because indexOf builds indexes from it.
    // list and relist keep that true.
    int row = 0;
    // Becomes true once the entries have been read, even when there were none. Until then
    // hasChildren reports an expander.
    bool listed = false;
    std::vector<std::unique_ptr<Node>> children;
};

namespace {

// Without an application style this returns an empty icon.
QIcon standardIcon(QStyle::StandardPixmap which) {
    return QApplication::style() ? QApplication::style()->standardIcon(which) : QIcon();
}

// Joins through includeTrailingBackslash, so a drive path such as "C:\" and a folder path such as
// "C:\a" both take the name after one separator.
std::string joinPath(const std::string& folder, const std::string& name) {
    return plat::includeTrailingBackslash(folder) + name;
}

// Splits "C:\a\\b\" into the drive letter and its components.
bool splitPath(const std::string& winPath, char& drive, std::vector<std::string>& parts) {
    // Forward slashes become backslashes first, so "c:/a/b" is read the same as "C:\a\b".
    std::string p = winPath;
    for (char& c : p)
        if (c == '/')
            c = '\\';
    // The path needs a letter and a colon. "C:" alone passes with no parts, and "C:a" is refused
    // by the next check.
    if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0])))
        return false;
    if (p.size() > 2 && p[2] != '\\')
        return false;
    // Upper-cased so the letter matches the drive node names, which readEntries builds as "C:".
    drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    parts.clear();
    // Empty pieces from doubled or trailing separators are dropped, so "C:\a\\b\" gives {"a",
    // "b"}.
    for (const std::string& part : plat::split(p.substr(2), '\\'))
        if (!part.empty())
            parts.push_back(part);
    return true;
}

}  // namespace

// The invisible root gets My Computer as its only child and is marked listed, because it is filled
// here rather than by fetchMore. My Computer is then listed at once, so the drives exist before
// any view expands it.
TShellTreeModel::TShellTreeModel(QObject* parent) : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {
    computerIcon_ = standardIcon(QStyle::SP_ComputerIcon);
    driveIcon_ = standardIcon(QStyle::SP_DriveHDIcon);
    cdIcon_ = standardIcon(QStyle::SP_DriveCDIcon);
    removableIcon_ = standardIcon(QStyle::SP_DriveFDIcon);
    netIcon_ = standardIcon(QStyle::SP_DriveNetIcon);
    folderIcon_ = standardIcon(QStyle::SP_DirIcon);
    fileIcon_ = standardIcon(QStyle::SP_FileIcon);

    auto computer = std::make_unique<Node>();
    computer->kind = Kind::Computer;
    computer->label = QStringLiteral("My Computer");
    computer->parent = root_.get();
    root_->children.push_back(std::move(computer));
    root_->listed = true;
    list(root_->children.front().get());
}

TShellTreeModel::~TShellTreeModel() = default;

TShellTreeModel::Node* TShellTreeModel::node(const QModelIndex& index) const {
    // An invalid index stands for the invisible root, so Qt's top-level queries such as
    // rowCount(QModelIndex()) reach root_.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex TShellTreeModel::indexOf(Node* n) const {
    // Both null and the root map to an invalid index, the value Qt expects as the parent of
    // top-level rows.
    if (!n || n == root_.get())
        return {};
    return createIndex(n->row, 0, n);
}

QModelIndex TShellTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* p = node(parent);
    // The model has one column. Any other column, and any row outside the parent's children, gives
    // an invalid index.
    if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size()))
        return {};
    return createIndex(row, 0, p->children[static_cast<size_t>(row)].get());
}

QModelIndex TShellTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    // The parent index comes from the stored parent pointer. My Computer's parent is the root, so
    // its parent index is invalid.
    return indexOf(node(child)->parent);
}

int TShellTreeModel::rowCount(const QModelIndex& parent) const {
    // Following the Qt convention, only column-0 items have children.
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(node(parent)->children.size());
}

int TShellTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TShellTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const Node* n = node(index);
    if (role == Qt::DisplayRole)
        return n->label;
    // Drive icons follow the drive type, which is asked of the platform each time the role is
    // queried and is not cached.
    if (role == Qt::DecorationRole) {
        switch (n->kind) {
            case Kind::Computer:
                return computerIcon_;
            case Kind::Folder:
                return folderIcon_;
            case Kind::File:
                return fileIcon_;
            case Kind::Drive:
                switch (plat::driveType(n->driveLetter)) {
                    case plat::DriveType::CdRom:
                        return cdIcon_;
                    case plat::DriveType::Removable:
                        return removableIcon_;
                    case plat::DriveType::Remote:
                        return netIcon_;
                    default:
                        return driveIcon_;
                }
        }
    }
    // The tooltip is the full Windows path. My Computer has an empty path and gets no tooltip.
    if (role == Qt::ToolTipRole && !n->path.empty())
        return QString::fromStdString(n->path);
    return {};
}

bool TShellTreeModel::hasChildren(const QModelIndex& parent) const {
    const Node* n = node(parent);
    if (n->kind == Kind::File)
        return false;
    // A folder that has not been read claims children so the view offers an expander before any
    // disk access. Once the folder is listed, the answer depends on whether it has any entries.
    return n->listed ? !n->children.empty() : true;
}

bool TShellTreeModel::canFetchMore(const QModelIndex& parent) const {
    const Node* n = node(parent);
    // This returns true only for unlisted folders, drives and My Computer, so fetchMore reads each
    // of them at most once.
    return n->kind != Kind::File && !n->listed;
}

void TShellTreeModel::fetchMore(const QModelIndex& parent) {
    list(node(parent));
}

QModelIndex TShellTreeModel::computerIndex() const {
    return indexOf(root_->children.front().get());
}

std::string TShellTreeModel::path(const QModelIndex& index) const {
    return index.isValid() ? node(index)->path : std::string();
}

TShellTreeModel::Kind TShellTreeModel::kind(const QModelIndex& index) const {
    return node(index)->kind;
}

bool TShellTreeModel::listed(const QModelIndex& index) const {
    return node(index)->listed;
}

// The nodes returned here have no parent and no row; list and relist set those when they insert
// them. For My Computer there is one Drive node per letter from plat::drives, with name "C:" and
// path "C:\".
std::vector<std::unique_ptr<TShellTreeModel::Node>> TShellTreeModel::readEntries(Node* n) const {
    std::vector<std::unique_ptr<Node>> entries;
    if (n->kind == Kind::Computer) {
        for (char letter : plat::drives()) {
            auto d = std::make_unique<Node>();
            d->kind = Kind::Drive;
            d->driveLetter = letter;
            d->name = std::string(1, letter) + ":";
            d->path = d->name + "\\";
            d->label = QString::fromStdString(DriveDisplayName(letter));
            entries.push_back(std::move(d));
        }
        return entries;
    }
    // Folders first, then files, each in the listing's order.
    std::vector<std::unique_ptr<Node>> files;
    // The folder is listed with the "*.*" pattern. "." and ".." are skipped, and so are entries
    // the listing reports as hidden.
    for (const plat::FindEntry& e : plat::findFiles(joinPath(n->path, "*.*"))) {
        if (e.name == "." || e.name == ".." || e.hidden)
            continue;  // the tree shows no hidden entries, as the desktop's does not
        auto c = std::make_unique<Node>();
        c->kind = e.isDirectory ? Kind::Folder : Kind::File;
        c->name = e.name;
        c->path = joinPath(n->path, e.name);
        c->label = QString::fromStdString(e.name);
        (e.isDirectory ? entries : files).push_back(std::move(c));
    }
    // The files are appended only after every folder, so a folder is listed as [sub folders...,
    // files...].
    for (auto& f : files)
        entries.push_back(std::move(f));
    return entries;
}

// A node is read at most once. listed is set before anything is inserted, so hasChildren already
// answers from the real entries when the view reacts to the insertion.
void TShellTreeModel::list(Node* n) {
    if (n->kind == Kind::File || n->listed)
        return;
    std::vector<std::unique_ptr<Node>> entries = readEntries(n);
    n->listed = true;
    if (entries.empty()) {
        // The expander that was offered before listing goes away.
        const QModelIndex idx = indexOf(n);
        // For an empty folder nothing is inserted. This dataChanged makes the view ask hasChildren
        // again and drop the expander.
        emit dataChanged(idx, idx);
        return;
    }
    // The new rows are numbered on from the current child count, and row always matches the
    // position in children.
    beginInsertRows(indexOf(n), 0, static_cast<int>(entries.size()) - 1);
    for (auto& e : entries) {
        e->parent = n;
        e->row = static_cast<int>(n->children.size());
        n->children.push_back(std::move(e));
    }
    endInsertRows();
}

// My Computer can be relisted as well, which picks up a drive added later. Entries that have
// vanished from disk stay in the tree. Example: the children are [a, c] and the listing is [a, b,
// c, d]. a is found, so row becomes 1; b goes in at 1; c is found at row 2, so row becomes 3; d
// goes in at 3.
void TShellTreeModel::relist(const QModelIndex& index) {
    Node* n = node(index);
    if (n->kind == Kind::File || n == root_.get())
        return;
    if (!n->listed) {
        list(n);
        return;
    }
    // Entries that appeared are inserted where the listing has them; the others stay, so the
    // current node and the opened folders keep their place.
    int row = 0;
    for (auto& e : readEntries(n)) {
        // Entries are matched by exact name, so an entry that differs only in case counts as new.
        auto same = std::find_if(n->children.begin(), n->children.end(),
                                 [&](const std::unique_ptr<Node>& c) { return c->name == e->name; });
        if (same != n->children.end()) {
            // std::max keeps the insert point from moving back when the listing's order differs
            // from the stored order.
            row = std::max(row, (*same)->row + 1);
            continue;
        }
        beginInsertRows(index, row, row);
        e->parent = n;
        n->children.insert(n->children.begin() + row, std::move(e));
        // Every row is renumbered after the insert, because the children after the insert point
        // have shifted.
        for (size_t i = 0; i < n->children.size(); ++i)
            n->children[i]->row = static_cast<int>(i);
        endInsertRows();
        ++row;
    }
}

// The node is listed first. An exact name wins; otherwise the first entry that matches without
// regard to case is used. With no match, indexOf(nullptr) gives an invalid index.
QModelIndex TShellTreeModel::childNamed(Node* n, const std::string& name) {
    list(n);
    Node* match = nullptr;
    for (const auto& c : n->children) {
        if (c->name == name)
            return indexOf(c.get());  // an exact match wins
        if (!match && plat::equalsNoCase(c->name, name))
            match = c.get();
    }
    return indexOf(match);
}

QModelIndex TShellTreeModel::indexOfPath(const std::string& winPath) {
    char drive = 0;
    std::vector<std::string> parts;
    if (!splitPath(winPath, drive, parts))
        return {};
    Node* computer = root_->children.front().get();
    // If the drive is missing, My Computer is relisted once in case the drive was added since the
    // drives were read.
    QModelIndex current = childNamed(computer, std::string(1, drive) + ":");
    if (!current.isValid()) {
        relist(indexOf(computer));
        current = childNamed(computer, std::string(1, drive) + ":");
    }
    // Example: "c:/Windows/../Temp" gives drive C and the parts Windows, .., Temp, and resolves to
    // the node of C:\Temp.
    for (const std::string& part : parts) {
        // A path that runs through a file fails; only the last part may name a file.
        if (!current.isValid() || node(current)->kind == Kind::File)
            return {};
        if (part == ".")
            continue;
        if (part == "..") {
            // Only a Folder steps up, so ".." at a drive stays at that drive and "C:\.." resolves
            // to C:.
            if (node(current)->kind == Kind::Folder)
                current = parent(current);
            continue;
        }
        QModelIndex next = childNamed(node(current), part);
        if (!next.isValid()) {
            // The folder may have changed since it was listed.
            relist(current);
            next = childNamed(node(current), part);
        }
        current = next;
    }
    return current;
}

// The view uses single selection with no editing, and it hides the header and the root decoration.
TShellTreeView::TShellTreeView(QWidget* parent) : QTreeView(parent), model_(new TShellTreeModel(this)) {
    setModel(model_);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A folder is read when it is opened, also while the tree is not on the screen.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (model_->canFetchMore(index))
            model_->fetchMore(index);
    });
    // My Computer is expanded at once, so the drives show at start.
    expand(model_->computerIndex());
}

std::string TShellTreeView::Path() const {
    return model_->path(currentIndex());
}

bool TShellTreeView::SetPath(const std::string& winPath, std::string* error) {
    // An empty path is refused without searching, and the error then names "".
    const QModelIndex target = winPath.empty() ? QModelIndex() : model_->indexOfPath(winPath);
    if (!target.isValid()) {
        if (error)
            *error = "The path \"" + winPath + "\" cannot be found.";
        return false;
    }
    // indexOfPath has already listed every folder on the way, so these expansions only open them
    // in the view.
    for (QModelIndex p = target.parent(); p.isValid(); p = p.parent())
        expand(p);
    setCurrentIndex(target);
    scrollTo(target);
    return true;
}

void TShellTreeView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Only the keypad flag is allowed, so keypad Enter counts. Shift+Space and similar
            // keys fall through to QTreeView.
            if (event->modifiers() & ~Qt::KeypadModifier)
                break;
            // The key is consumed here, so Space and Enter never reach QTreeView's own handling.
            event->accept();
            emit keyChosen();
            return;
        default:
            break;
    }
    QTreeView::keyPressEvent(event);
}

void TShellTreeView::mouseReleaseEvent(QMouseEvent* event) {
    // The base class runs first so the selection is already updated when mouseClicked is emitted.
    // It is emitted for every left release, including one on empty space.
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit mouseClicked();
}
