// Makes a prefix look as if a wineserver ran for it: a child process creates the server folder
// (/tmp/.wine-<uid>/server-<dev>-<inode>) and holds the `lock` file locked as the server does.
// The destructor ends the child and removes the folder it made.
#pragma once
#include <filesystem>

namespace ktest {

class WineServerLock {
public:
    // `serverDir` empty: Wine's usual folder for `prefix`; else that folder.
    explicit WineServerLock(const std::filesystem::path& prefix, const std::filesystem::path& serverDir = {});
    ~WineServerLock();
    WineServerLock(const WineServerLock&) = delete;
    WineServerLock& operator=(const WineServerLock&) = delete;

    bool ok() const { return pid_ > 0; }
    const std::filesystem::path& serverDir() const { return dir_; }

    // Wine's server folder for a prefix.
    static std::filesystem::path defaultServerDir(const std::filesystem::path& prefix);

private:
    int pid_ = -1;
    int release_ = -1;  // closing it lets the child end
    std::filesystem::path dir_;
    bool madeDir_ = false;
};

}  // namespace ktest
