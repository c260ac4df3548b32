/*
 * Asks for a file through the UI seam and, when confirmed, stores the chosen name in FileName.
 */
#include "app/FormComponents.h"

#include "platform/strutil.h"
#include "platform/ui_seam.h"

TSaveDialog::TSaveDialog(QObject* owner, const QString& name) : QObject(owner) {
    setObjectName(name);
}

bool TSaveDialog::Execute() {
    std::string chosen = plat::ui().saveFileDialog(Title, FileName, Filter);
    if (chosen.empty())
        return false;
    // With DefaultExt "zip", "mail" becomes "mail.zip", while "mail.bak" stays as chosen.
    if (!DefaultExt.empty() && plat::extractFileExt(chosen).empty())
        chosen += "." + DefaultExt;
    FileName = chosen;
    return true;
}
