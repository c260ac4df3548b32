/*
 * Implements the two UI seams on Qt. QtUi shows message boxes and file and folder dialogs over the
 * active window, converting between the program's Windows-style paths and host paths on the way in
 * and out. QtEngineUi routes the engine's progress to the bars and label of Form1, Form2 and
 * Form3, and forwards its questions to whichever platform seam is installed. InstallQtSeams and
 * UninstallQtSeams set the seams up around the windows' lifetime. g_installedPlatformUi records
 * whether the platform seam was replaced, so only that one is reset.
 */
#include "app/QtUi.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <chrono>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "components/gui/folderBrowse.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace {

// The parent for a dialog is the modal window on top, else the active window, else the main window
// when shown; null leaves the dialog without a parent.
QWidget* dialogParent() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w)
        w = QApplication::activeWindow();
    if (!w && Form1 && Form1->isVisible())
        w = Form1;
    return w;
}

// "description|pattern" -> "description (pattern)" for Qt; a description that already shows its
// pattern in brackets ("Backup (*.qvx)|*.qvx") is taken as it is.
QString qtFilter(const std::string& filter) {
    // Only the first bar splits: "Backup files|*.qvx" gives "Backup files (*.qvx)", "|*.qvx" gives
    // "(*.qvx)", and a text with no bar is passed unchanged.
    const auto bar = filter.find('|');
    if (bar == std::string::npos)
        return QString::fromStdString(filter);
    const QString description = QString::fromStdString(filter.substr(0, bar)).trimmed();
    const QString pattern = QString::fromStdString(filter.substr(bar + 1));
    const QString shown = QStringLiteral("(") + pattern + QStringLiteral(")");
    if (description.endsWith(shown))
        return description;
    return description.isEmpty() ? shown : description + QLatin1Char(' ') + shown;
}

QString hostOf(const std::string& winPath) {
    const auto host = plat::resolvePath(winPath);
    // Returns an empty string when the path cannot be resolved, leaving Qt to choose its own start
    // folder.
    return host ? QString::fromStdString(host->string()) : QString();
}

std::string windowsOf(const QString& hostPath) {
    if (hostPath.isEmpty())
        return {};
    // A cancelled dialog (empty) and a path with no Windows form both return an empty string, so
    // callers see them alike.
    const auto win = plat::toWindowsPath(hostPath.toStdString());
    return win ? *win : std::string();
}

}  // namespace

plat::MsgResult QtUi::messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                                 plat::MsgIcon icon) {
    QMessageBox box(dialogParent());
    box.setWindowTitle(
        QString::fromStdString(caption.empty() ? std::string("Kestrune") : plat::printableText(caption)));
    // Texts carry names from a backup file: shown as written, never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(plat::printableText(text, true)));
    switch (icon) {
        case plat::MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case plat::MsgIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case plat::MsgIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case plat::MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case plat::MsgIcon::None:
            break;
    }
    QMessageBox::StandardButtons b;
    switch (buttons) {
        case plat::MsgButtons::Ok:
            b = QMessageBox::Ok;
            break;
        case plat::MsgButtons::OkCancel:
            b = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case plat::MsgButtons::Yes:
            b = QMessageBox::Yes;
            break;
        case plat::MsgButtons::YesNo:
            b = QMessageBox::Yes | QMessageBox::No;
            break;
        case plat::MsgButtons::YesNoCancel:
            b = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        case plat::MsgButtons::RetryCancel:
            b = QMessageBox::Retry | QMessageBox::Cancel;
            break;
    }
    box.setStandardButtons(b);
    // exec blocks until the box closes; any result other than Ok, Yes, No and Retry, Cancel
    // included, maps to Cancel.
    switch (box.exec()) {
        case QMessageBox::Ok:
            return plat::MsgResult::Ok;
        case QMessageBox::Yes:
            return plat::MsgResult::Yes;
        case QMessageBox::No:
            return plat::MsgResult::No;
        case QMessageBox::Retry:
            return plat::MsgResult::Retry;
        default:
            return plat::MsgResult::Cancel;
    }
}

std::string QtUi::saveFileDialog(const std::string& title, const std::string& initialPath, const std::string& filter) {
    // In the nearest folder that exists, with the file name given; Qt would fall back to the
    // program's current folder for a folder that does not exist yet.
    const std::string typed = WindowsPathOnADrive(initialPath).value_or(initialPath);
    // typed is initialPath as WindowsPathOnADrive returns it, or unchanged when that returns
    // nothing. Its folder then gives way to the nearest existing one while its file name is kept.
    const std::string start = plat::includeTrailingBackslash(NearestExistingFolder(plat::extractFilePath(typed))) +
                              plat::extractFileName(typed);
    const QString chosen =
        QFileDialog::getSaveFileName(dialogParent(), QString::fromStdString(title), hostOf(start), qtFilter(filter));
    return windowsOf(chosen);
}

std::string QtUi::folderDialog(const std::string& title, const std::string& initialPath) {
    const QString chosen = QFileDialog::getExistingDirectory(dialogParent(), QString::fromStdString(title),
                                                             hostOf(NearestExistingFolder(initialPath)));
    return windowsOf(chosen);
}

void QtUi::processEvents() {
    QCoreApplication::processEvents();
}

double QtUi::now() {
    const auto t = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // Whole seconds go through fromUnixTime and the leftover milliseconds are added as a fraction
    // of an 86,400,000 ms day: at 90,061,500 ms that is fromUnixTime(90061) plus 500 / 86,400,000.
    return plat::fromUnixTime(ms / 1000) + static_cast<double>(ms % 1000) / 86400000.0;
}

void QtEngineUi::processEvents() {
    QCoreApplication::processEvents();
}

void QtEngineUi::setProgress(engine::ProgressBar bar, int position) {
    QProgressBar* target = nullptr;
    switch (bar) {
        case engine::ProgressBar::BackupOverall:
            target = Form2 ? Form2->ProgressBar1 : nullptr;
            break;
        case engine::ProgressBar::RestoreOverall:
            target = Form3 ? Form3->ProgressBar1 : nullptr;
            break;
        case engine::ProgressBar::HiddenOverall:
            target = Form1 ? Form1->ProgressBar2 : nullptr;
            break;
        case engine::ProgressBar::HiddenGroup:
            target = Form1 ? Form1->ProgressBar1 : nullptr;
            break;
    }
    // A bar whose window is not created yet, or is already destroyed, is skipped.
    if (target)
        target->setValue(position);
}

void QtEngineUi::setProgressLabel(const std::string& text) {
    if (Form1)
        Form1->Label46->setText(QString::fromStdString(text));
}

plat::MsgResult QtEngineUi::messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                                       plat::MsgIcon icon) {
    // In a headless run plat::ui() is still the seam InstallQtSeams left in place, so no Qt box
    // appears.
    return plat::ui().messageBox(text, caption, buttons, icon);
}

void QtEngineUi::runFileSearch(const std::string& searchFile) {
    // Without the main window, the engine searches the folders itself.
    if (Form1)
        Form1->RunFileSearch(searchFile);
    else
        engine::SearchFoldersForEngine(searchFile);
}

namespace {
bool g_installedPlatformUi = false;
}

void InstallQtSeams(bool headless) {
    engine::SetUi(std::make_shared<QtEngineUi>());
    if (!headless && dynamic_cast<plat::HeadlessUi*>(&plat::ui())) {
        plat::setUi(std::make_shared<QtUi>());
        // The flag records the replacement, so UninstallQtSeams resets the platform seam only when
        // this function set it.
        g_installedPlatformUi = true;
    }
}

void UninstallQtSeams() {
    // The engine seam is always cleared, since InstallQtSeams always sets it.
    engine::SetUi(nullptr);
    if (g_installedPlatformUi) {
        plat::setUi(nullptr);
        g_installedPlatformUi = false;
    }
}
