// A real wineserver for a test prefix: started with `wineserver -p` under WINEPREFIX=<prefix>
// (never the developer's own prefix), stopped with `wineserver -k15` for the same prefix.
// Tests that need it skip with a clear message when Wine is not installed.
#pragma once
#include <filesystem>
#include <map>
#include <string>

namespace ktest {

class RealWineServer {
public:
    // The `wineserver` program on PATH, or empty.
    static std::filesystem::path program();
    // The message a test skips with when program() is empty.
    static const char* missingMessage();

    // `env` adds variables for the server (for example TMPDIR).
    explicit RealWineServer(const std::filesystem::path& prefix, std::map<std::string, std::string> env = {});
    ~RealWineServer();  // stops the server and waits until its lock is released
    RealWineServer(const RealWineServer&) = delete;
    RealWineServer& operator=(const RealWineServer&) = delete;

    // Whether the server started and holds its lock.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    void stop();

private:
    int runServer(const std::string& option);

    std::filesystem::path prefix_;
    std::map<std::string, std::string> env_;
    bool ok_ = false;
    bool started_ = false;
    std::string error_;
};

}  // namespace ktest
