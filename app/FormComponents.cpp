#include "app/FormComponents.h"

#include "platform/strutil.h"
#include "platform/ui_seam.h"

TSaveDialog::TSaveDialog(QObject* owner, const QString& name) : QObject(owner)
{
    setObjectName(name);
}

bool TSaveDialog::Execute()
{
    std::string chosen = plat::ui().saveFileDialog(Title, FileName, Filter);
    if (chosen.empty())
        return false;
    if (!DefaultExt.empty() && plat::extractFileExt(chosen).empty())
        chosen += "." + DefaultExt;
    FileName = chosen;
    return true;
}

TBrowseForFolder::TBrowseForFolder(QObject* owner, const QString& name) : QObject(owner)
{
    setObjectName(name);
}

bool TBrowseForFolder::Execute()
{
    const std::string start = FolderName.empty() ? InitialFolder : FolderName;
    std::string chosen = plat::ui().folderDialog(Caption, start);
    if (chosen.empty())
        return false;
    // A folder comes back without a trailing backslash, except a drive root.
    if (chosen.size() > 3 && chosen.back() == '\\')
        chosen.pop_back();
    FolderName = chosen;
    return true;
}
