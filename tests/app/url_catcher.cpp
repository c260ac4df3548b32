/*
 * Registers this object as the desktop handler for each given scheme while it lives, so its open
 * slot collects those addresses instead of opening them.
 */
#include "tests/app/url_catcher.h"

#include <QDesktopServices>
#include <QString>

namespace wtest {

UrlCatcher::UrlCatcher(std::vector<const char*> schemes) : schemes_(std::move(schemes)) {
    for (const char* scheme : schemes_)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

UrlCatcher::~UrlCatcher() {
    for (const char* scheme : schemes_)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

}  // namespace wtest
