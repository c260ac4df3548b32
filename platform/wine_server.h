// Whether Wine runs for a prefix, found as Wine itself finds its server. POSIX only.
#pragma once
#include <filesystem>

namespace plat {

// True while a wineserver runs for `prefix`: the `lock` file of its server folder is locked by a
// process. The server folder is server-<dev>-<inode> (of the prefix folder) in
// /tmp/.wine-<uid>/, or, on Debian, in the folder whose bare name the prefix's "wineserver" file
// holds, looked up in TMPDIR and in /tmp (an absolute name is taken as it is). A server started
// with another TMPDIR is found by its current folder, which is its server folder. As Wine, only a
// server folder (and the folder it lies in) of this user's own, closed to others, counts, and only
// a regular `lock` file in it; nothing there is ever waited for.
bool wineServerRunning(const std::filesystem::path& prefix);

}  // namespace plat
