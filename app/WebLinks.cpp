#include "app/WebLinks.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/paths.h"

#ifndef KESTRUNE_WEB_ADDRESS
#define KESTRUNE_WEB_ADDRESS "https://kestrune.example.org"
#endif

std::string ProductWebAddress()
{
    std::string a = KESTRUNE_WEB_ADDRESS;
    while (!a.empty() && a.back() == '/')
        a.pop_back();
    return a;
}

void OpenProductWebPage(const std::string& suffix)
{
    OpenWebAddress(ProductWebAddress() + suffix);
}

bool OpenWebAddress(const std::string& address)
{
    // The address travels in a buffer of 499 characters; a longer one would be cut into a
    // different address, so it is not opened at all.
    const QString text = QString::fromStdString(address);
    if (text.size() > 499)
        return false;
    return QDesktopServices::openUrl(QUrl(text));
}

bool OpenLocalFile(const std::string& hostPath)
{
    const QString path = QString::fromStdString(hostPath);
    if (!QFileInfo(path).isFile())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool ExploreFolder(const std::string& winFolder)
{
    const auto host = plat::resolvePath(winFolder);
    if (!host)
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(host->string())));
}
