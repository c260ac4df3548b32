// Receives the addresses the program asks the desktop to open, for the schemes given.
#pragma once
#include <QObject>
#include <QUrl>

#include <vector>

namespace wtest {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(std::vector<const char*> schemes = {"http", "https"});
    ~UrlCatcher() override;
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }

private:
    std::vector<const char*> schemes_;
};

}  // namespace wtest
