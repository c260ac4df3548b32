// Small non-visual parts owned by the main window: the save dialog (and, from the components,
// the folder picker). Both ask the user through the UI seam (platform/ui_seam.h), so tests
// answer them by script.
#pragma once
#include <QObject>
#include <string>

#include "components/gui/folderBrowse.h"

// The save dialog (`Save1`): a title, a default extension and a filter; Execute asks for a file.
class TSaveDialog : public QObject {
public:
    explicit TSaveDialog(QObject* owner, const QString& name);

    std::string Title;
    std::string DefaultExt;  // without the dot
    std::string Filter;      // "description|pattern"
    std::string FileName;    // in: the starting path, out: the chosen one

    // True when the user confirmed; a name typed without extension gets DefaultExt.
    bool Execute();
};

// A plain named holder for a component of another layer, so it can be found by objectName.
template <class T>
class TOwned : public QObject {
public:
    TOwned(QObject* owner, const QString& name) : QObject(owner) { setObjectName(name); }
    T obj;
};

#include <QIcon>
#include <vector>

// An image list: icons by index, for the tree nodes.
class TImageList : public QObject {
public:
    TImageList(QObject* owner, const QString& name) : QObject(owner) { setObjectName(name); }
    std::vector<QIcon> Images;
    QIcon icon(int index) const {
        return index >= 0 && index < static_cast<int>(Images.size()) ? Images[static_cast<size_t>(index)] : QIcon();
    }
};
