// The shell folder tree of the Restore page: "My Computer" with one node per drive of the prefix,
// and the folders and files beneath, each folder listed the first time it is opened. The
// current node's path is a Windows path. The tree does not refresh itself: a folder keeps the
// entries it was listed with; a path set through it that names an entry it does not hold adds
// the entries that appeared since.
#pragma once
#include <QAbstractItemModel>
#include <QIcon>
#include <QTreeView>

#include <memory>
#include <string>
#include <vector>

class TShellTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class Kind { Computer, Drive, Folder, File };

    explicit TShellTreeModel(QObject* parent = nullptr);
    ~TShellTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    QModelIndex computerIndex() const;
    std::string path(const QModelIndex& index) const;  // "" for My Computer and invalid indexes
    Kind kind(const QModelIndex& index) const;
    bool listed(const QModelIndex& index) const;  // its entries have been read
    // The node of a Windows path (folder or file), listing the folders on the way; invalid when
    // the path names nothing on a drive of the prefix.
    QModelIndex indexOfPath(const std::string& winPath);
    // Adds the entries of a folder (or My Computer) that appeared since it was listed.
    void relist(const QModelIndex& index);

private:
    struct Node;
    Node* node(const QModelIndex& index) const;
    QModelIndex indexOf(Node* n) const;
    void list(Node* n);
    std::vector<std::unique_ptr<Node>> readEntries(Node* n) const;
    QModelIndex childNamed(Node* n, const std::string& name);

    std::unique_ptr<Node> root_;  // invisible root holding My Computer
    QIcon computerIcon_, driveIcon_, cdIcon_, removableIcon_, netIcon_, folderIcon_, fileIcon_;
};

class TShellTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TShellTreeView(QWidget* parent = nullptr);

    TShellTreeModel* shellModel() const { return model_; }

    // The current node's Windows path: a drive as "C:\", a folder without trailing backslash;
    // "" for My Computer or when nothing is current.
    std::string Path() const;
    // Makes the node of a folder or file current, opening the folders above it. On failure the
    // current node stays and `error` names the path.
    bool SetPath(const std::string& winPath, std::string* error = nullptr);

signals:
    // A mouse click (left button released) on the tree, also on an empty area.
    void mouseClicked();
    // Enter or Space on the current node: the keyboard's way of clicking it.
    void keyChosen();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TShellTreeModel* model_;
};
