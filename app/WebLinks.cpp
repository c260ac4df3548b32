#include "app/WebLinks.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/ui_seam.h"

#ifndef KESTRUNE_WEB_ADDRESS
#define KESTRUNE_WEB_ADDRESS "https://kestrune.example.org"
#endif

std::string ProductWebAddress() {
    std::string a = KESTRUNE_WEB_ADDRESS;
    while (!a.empty() && a.back() == '/')
        a.pop_back();
    return a;
}

namespace {

// Why the desktop opener could not be started for the last address handed to it ("" when it was).
std::string g_openerError;

// Hands a URL to the desktop; false when nothing took it or its opener could not be started.
bool openUrl(const QUrl& url) {
    g_openerError.clear();
    return QDesktopServices::openUrl(url) && g_openerError.empty();
}

}  // namespace

void OpenProductWebPage(const std::string& suffix) {
    OpenWebAddress(ProductWebAddress() + suffix);
}

bool OpenWebAddress(const std::string& address) {
    // The address travels in a buffer of 499 characters; a longer one would be cut into a
    // different address, so it is not opened at all.
    const QString text = QString::fromStdString(address);
    if (text.size() > 499)
        return false;
    return openUrl(QUrl(text));
}

bool OpenLocalFile(const std::string& hostPath) {
    const QString path = QString::fromStdString(hostPath);
    if (!QFileInfo(path).isFile())
        return false;
    return openUrl(QUrl::fromLocalFile(path));
}

bool ExploreFolder(const std::string& winFolder) {
    const auto host = plat::resolvePath(winFolder);
    if (!host)
        return false;
    return openUrl(QUrl::fromLocalFile(QString::fromStdString(host->string())));
}

void ReportOpenFailure(const std::string& what) {
    std::string text = "Cannot open " + what + ": ";
    if (!g_openerError.empty())
        text += "no program to open it could be started (" + g_openerError +
                "). Install xdg-utils and a web browser or file manager.";
    else
        text += "the desktop has no program to open it.";
    plat::ui().messageBox(text, "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Error);
}

namespace {

// QDesktopServices would start the opener with our standard output and error, which a script
// capturing our output would then wait on for as long as the browser runs.
class DetachedOpener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void open(const QUrl& url) {
        const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
        std::string error;
        if (!plat::startProgram({"xdg-open", target.toStdString()}, {}, &error))
            g_openerError = error.empty() ? std::string("xdg-open could not be run") : error;
    }
};

constexpr const char* kSchemes[] = {"http", "https", "file"};
DetachedOpener* g_opener = nullptr;

}  // namespace

DetachedDesktopLinks::DetachedDesktopLinks() {
    g_opener = new DetachedOpener;
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), g_opener, "open");
}

DetachedDesktopLinks::~DetachedDesktopLinks() {
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    delete g_opener;
    g_opener = nullptr;
}

#include "WebLinks.moc"
