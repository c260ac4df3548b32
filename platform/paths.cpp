#include "platform/paths.h"

#include "platform/datetime.h"
#include "platform/file_stamp.h"
#include "platform/prefix.h"
#include "platform/strutil.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace plat {
namespace {

bool isSep(char c) {
    return c == '\\' || c == '/';
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool isDir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

fs::path dosdevices(const fs::path& prefix) {
    return prefix / "dosdevices";
}

// The host folder a drive letter stands for, or nullopt when the prefix has no link for it.
std::optional<fs::path> driveRootIn(const fs::path& prefix, char letter) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    if (lower < 'a' || lower > 'z')
        return std::nullopt;
    const fs::path link = dosdevices(prefix) / (std::string(1, lower) + ":");
    // One system call: readlink fails on anything but a link (fs::read_symlink looks twice).
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
        fs::path target(std::string(buf, static_cast<size_t>(n)));
        if (target.is_relative())
            target = dosdevices(prefix) / target;
        target = target.lexically_normal();
        // "/a/b/" and "/a/b" name the same folder; keep "/" itself.
        if (target.has_relative_path() && !target.has_filename())
            target = target.parent_path();
        return target;
    }
    if (isDir(link))
        return link.lexically_normal();
    return std::nullopt;
}

// Folder listings kept while a FolderListingScope lives on this thread: lower-case name -> the
// spelling chosen for it, per folder.
struct ListingCache {
    int depth = 0;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> folders;
    // The drive links read in the scope, by prefix folder and letter: a job changes none.
    std::unordered_map<std::string, std::optional<fs::path>> roots;
};
thread_local ListingCache t_listings;

std::optional<fs::path> keptDriveRoot(const fs::path& prefix, char letter) {
    if (t_listings.depth == 0)
        return driveRootIn(prefix, letter);
    std::string key = prefix.string();
    key += '\0';
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    auto [it, fresh] = t_listings.roots.try_emplace(std::move(key));
    if (fresh)
        it->second = driveRootIn(prefix, letter);
    return it->second;
}

// Inside a scope, whether the listing kept of `dir` holds no name spelled like `name`: then the
// exact path is the answer whether or not it exists, and the disk need not be asked.
bool keptListingLacks(const fs::path& dir, const std::string& name) {
    if (t_listings.depth == 0)
        return false;
    auto it = t_listings.folders.find(dir.string());
    return it != t_listings.folders.end() && !it->second.count(lowerAscii(name));
}

// Adds `name` to a folder's names: the first spelling in byte order stands for a name.
void addName(std::unordered_map<std::string, std::string>& names, const std::string& name) {
    auto [it, fresh] = names.try_emplace(lowerAscii(name), name);
    if (!fresh && name < it->second)
        it->second = name;
}

// The name in `dir` spelled like `name` without regard to case: the exact spelling when present,
// else the first match in byte order (so the choice never depends on listing order).
// Listings kept between calls outside a scope, each checked against its folder's identity (device,
// inode, modification and change times) before it is used: repeated look-ups of missing names in
// an unchanged folder cost one stat. A folder is watched (inotify) while its listing is kept: the
// names created in it are added as they come, and a removal, or the folder itself moving or going,
// drops the listing; so a folder that keeps changing (a restore making one folder per identity in
// it) is not listed again for each name. Without a watch, a folder changed within the file clock's
// grain is listed again, as a change in the same grain would not show.
struct KnownListing {
    struct stat id {};
    int watch = -1;      // the folder's watch; -1: none
    bool grown = false;  // names were added from events since `id` was taken
    bool valid = true;   // false: an event the names cannot follow
    std::unordered_map<std::string, std::string> names;
};
std::mutex g_knownMutex;
std::unordered_map<std::string, KnownListing> g_known;
constexpr size_t kKnownFolders = 64;
int g_watchFd = -2;  // -2: not opened yet; -1: not available
constexpr uint32_t kWatchEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int watchFd() {
    if (g_watchFd == -2)
        g_watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return g_watchFd;
}

// Applies the folder events queued since the last call to the listings they concern (under
// g_knownMutex).
void applyFolderEvents() {
    if (g_watchFd < 0)
        return;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(g_watchFd, buf, sizeof buf);
        if (n <= 0)
            return;
        for (const char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + ev->len;
            const bool added = (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len > 0 && !(ev->mask & IN_Q_OVERFLOW);
            for (auto& [path, k] : g_known) {
                if (!(ev->mask & IN_Q_OVERFLOW) && k.watch != ev->wd)
                    continue;
                if (added) {
                    addName(k.names, std::string(ev->name));
                    k.grown = true;
                } else {
                    k.valid = false;
                }
            }
        }
    }
}

void dropWatch(int watch) {
    if (watch < 0 || g_watchFd < 0)
        return;
    for (const auto& [path, k] : g_known)
        if (k.watch == watch)
            return;  // another path of the same folder still uses it
    ::inotify_rm_watch(g_watchFd, watch);
}

void forgetKnown() {
    for (const auto& [path, k] : g_known)
        if (k.watch >= 0 && g_watchFd >= 0)
            ::inotify_rm_watch(g_watchFd, k.watch);
    g_known.clear();
}

// A folder's size may follow its entries, which the watch or the times already tell.
bool sameFolder(const struct stat& a, const struct stat& b) {
    FileStamp x = stampOf(a), y = stampOf(b);
    x.size = y.size = 0;
    return x == y;
}

std::optional<std::string> lookUp(const std::unordered_map<std::string, std::string>& names, const std::string& name) {
    auto found = names.find(lowerAscii(name));
    return found == names.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// The kept listing of `dir` when it still holds for the folder as `now` shows it (under
// g_knownMutex).
const KnownListing* currentListing(const std::string& dir, const struct stat& now) {
    applyFolderEvents();
    auto k = g_known.find(dir);
    if (k == g_known.end() || !k->second.valid)
        return nullptr;
    KnownListing& l = k->second;
    if (sameFolder(l.id, now))
        return l.watch >= 0 || !changedJustNow(now.st_ctim) ? &l : nullptr;
    // Changed since: through the names the events added, if the folder is still the one watched.
    if (l.watch >= 0 && l.grown && l.id.st_dev == now.st_dev && l.id.st_ino == now.st_ino) {
        l.id = now;
        l.grown = false;
        return &l;
    }
    return nullptr;
}

std::optional<std::string> matchComponent(const fs::path& dir, const std::string& name, bool knownMissing = false) {
    if (!knownMissing && present(dir / name))
        return name;
    std::unordered_map<std::string, std::string>* kept = nullptr;
    if (t_listings.depth > 0) {
        auto [it, fresh] = t_listings.folders.try_emplace(dir.string());
        kept = &it->second;
        if (!fresh) {
            auto found = kept->find(lowerAscii(name));
            return found == kept->end() ? std::nullopt : std::optional<std::string>(found->second);
        }
    }
    struct stat before {};
    const bool known = !kept && ::stat(dir.c_str(), &before) == 0;
    std::unordered_map<std::string, std::string> listed;
    int watch = -1;
    if (known) {
        std::lock_guard<std::mutex> lock(g_knownMutex);
        if (const KnownListing* l = currentListing(dir.string(), before))
            return lookUp(l->names, name);
        kept = &listed;
        // Watched before it is listed: nothing made meanwhile goes unseen.
        if (watchFd() >= 0)
            watch = ::inotify_add_watch(g_watchFd, dir.c_str(), kWatchEvents);
    }
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return std::nullopt;
    std::optional<std::string> best;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string n = it->path().filename().string();
        if (equalsNoCase(n, name) && (!best || n < *best))
            best = n;
        if (kept)
            addName(*kept, n);
    }
    struct stat after {};
    const bool keep = known && !ec && ::stat(dir.c_str(), &after) == 0 &&
                      (watch >= 0 ? after.st_dev == before.st_dev && after.st_ino == before.st_ino
                                  : sameFolder(before, after) && !changedJustNow(before.st_ctim));
    if (keep) {
        std::lock_guard<std::mutex> lock(g_knownMutex);
        if (g_known.size() >= kKnownFolders && !g_known.count(dir.string()))
            forgetKnown();
        auto old = g_known.find(dir.string());
        const int oldWatch = old == g_known.end() ? -1 : old->second.watch;
        g_known[dir.string()] = KnownListing{after, watch, false, true, std::move(listed)};
        if (oldWatch != watch)
            dropWatch(oldWatch);
    } else if (watch >= 0) {
        std::lock_guard<std::mutex> lock(g_knownMutex);
        dropWatch(watch);
    }
    return best;
}

void setError(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

std::optional<fs::path> resolve(const std::string& winPath, std::string* error = nullptr) {
    return resolvePathIn(prefixDir(), winPath, error);
}

double fileTime(const struct stat& st) {
    return fromUnixTime(static_cast<int64_t>(st.st_mtim.tv_sec)) + static_cast<double>(st.st_mtim.tv_nsec) / 86400e9;
}

bool badHostName(const std::string& name) {
    return name.find_first_of("\\:*?\"<>|") != std::string::npos;
}

// One UTF-8 character starting at s[i]: its length in bytes.
size_t charLen(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    return std::min(n, s.size() - i);
}

bool sameChar(const std::string& a, size_t i, size_t la, const std::string& b, size_t j, size_t lb) {
    if (la != lb)
        return false;
    if (la == 1)
        return std::tolower(static_cast<unsigned char>(a[i])) == std::tolower(static_cast<unsigned char>(b[j]));
    return a.compare(i, la, b, j, lb) == 0;
}

}  // namespace

bool wildcardMatch(const std::string& name, const std::string& mask) {
    // Iterative wildcard match with backtracking to the last '*'.
    size_t n = 0, m = 0;
    size_t starM = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starM = ++m;
            starN = n;
            continue;
        }
        if (m < mask.size()) {
            const size_t ln = charLen(name, n), lm = charLen(mask, m);
            if (mask[m] == '?' || sameChar(name, n, ln, mask, m, lm)) {
                n += ln;
                m += mask[m] == '?' ? 1 : lm;
                continue;
            }
        }
        if (starM == std::string::npos)
            return false;
        starN += charLen(name, starN);
        n = starN;
        m = starM;
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

std::optional<fs::path> resolvePathIn(const fs::path& prefix, const std::string& winPath, std::string* error) {
    if (winPath.find('\0') != std::string::npos) {
        setError(error, "invalid character in path: " + winPath);
        return std::nullopt;
    }
    if (winPath.size() >= 2 && isSep(winPath[0]) && isSep(winPath[1])) {
        setError(error, "UNC paths are not supported: " + winPath);
        return std::nullopt;
    }
    if (winPath.size() < 2 || winPath[1] != ':' || !std::isalpha(static_cast<unsigned char>(winPath[0]))) {
        setError(error, "path has no drive letter: " + winPath);
        return std::nullopt;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(winPath[0])));
    const std::optional<fs::path> root = keptDriveRoot(prefix, letter);
    if (!root) {
        setError(error, std::string("drive ") + letter + ": is not linked in the prefix: " + winPath);
        return std::nullopt;
    }

    std::vector<std::string> parts;
    size_t i = 2;
    while (i < winPath.size()) {
        while (i < winPath.size() && isSep(winPath[i]))
            ++i;
        size_t j = i;
        while (j < winPath.size() && !isSep(winPath[j]))
            ++j;
        if (j > i) {
            std::string comp = winPath.substr(i, j - i);
            if (comp == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (comp != ".") {
                parts.push_back(std::move(comp));
            }
        }
        i = j;
    }

    fs::path cur = *root;
    // The common cases: the path, or its folder, exists spelled as given, which is what matching
    // component by component would find too (an exact spelling always wins).
    {
        fs::path exact = cur;
        for (const std::string& comp : parts)
            exact /= comp;
        if (!parts.empty() && keptListingLacks(exact.parent_path(), parts.back()))
            return exact;
        if (present(exact))
            return exact;
        if (!parts.empty() && isDir(exact.parent_path())) {
            const std::optional<std::string> found = matchComponent(exact.parent_path(), parts.back(), true);
            return exact.parent_path() / found.value_or(parts.back());
        }
        // A file in a folder that does not exist in any spelling, in a folder spelled as given.
        const fs::path up = exact.parent_path().parent_path();
        if (parts.size() >= 2 && isDir(up) && !matchComponent(up, parts[parts.size() - 2]))
            return exact;
    }
    bool missing = false;
    for (const std::string& comp : parts) {
        if (!missing && isDir(cur)) {
            if (std::optional<std::string> found = matchComponent(cur, comp)) {
                cur /= *found;
                continue;
            }
        }
        missing = true;
        cur /= comp;
    }
    return cur;
}

std::optional<fs::path> resolvePath(const std::string& winPath, std::string* error) {
    return resolvePathIn(prefixDir(), winPath, error);
}

FolderListingScope::FolderListingScope() {
    ++t_listings.depth;
}

FolderListingScope::~FolderListingScope() {
    if (--t_listings.depth == 0) {
        t_listings.folders.clear();
        t_listings.roots.clear();
    }
}

void noteCreated(const fs::path& hostPath) {
    if (t_listings.depth == 0 || t_listings.folders.empty())
        return;
    // A plain absolute path (no empty, "." or ".." part, no trailing '/'): its folders are the
    // prefixes up to each '/', cut from the one string (extractions note every file they write).
    const std::string& text = hostPath.native();
    const bool plain = !text.empty() && text[0] == '/' && text.back() != '/' && text.find("//") == std::string::npos &&
                       text.find("/./") == std::string::npos && text.find("/../") == std::string::npos &&
                       !text.ends_with("/.") && !text.ends_with("/..");
    if (plain) {
        std::string folder;
        for (size_t end = text.size(), cut = text.rfind('/'); cut != std::string::npos;
             end = cut, cut = cut == 0 ? std::string::npos : text.rfind('/', cut - 1)) {
            folder.assign(text, 0, cut == 0 ? 1 : cut);
            auto it = t_listings.folders.find(folder);
            if (it != t_listings.folders.end())
                addName(it->second, text.substr(cut + 1, end - cut - 1));
        }
        return;
    }
    for (fs::path p = hostPath; p.has_filename() && p.has_parent_path() && p != p.parent_path(); p = p.parent_path()) {
        auto it = t_listings.folders.find(p.parent_path().string());
        if (it != t_listings.folders.end())
            addName(it->second, p.filename().string());
    }
}

std::optional<std::string> toWindowsPathIn(const fs::path& prefix, const fs::path& hostPath) {
    std::error_code ec;
    fs::path abs = fs::absolute(hostPath, ec);
    if (ec)
        return std::nullopt;
    abs = abs.lexically_normal();
    if (abs.has_relative_path() && !abs.has_filename())
        abs = abs.parent_path();

    struct Best {
        char letter = 0;
        size_t depth = 0;
        fs::path rest;
    };
    auto rank = [](char l) { return l == 'c' ? 0 : l == 'z' ? 2 : 1; };
    auto search = [&](const fs::path& path, bool canonical) {
        std::optional<Best> best;
        fs::directory_iterator it(dosdevices(prefix), ec);
        if (ec)
            return best;
        std::vector<char> letters;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            const std::string n = it->path().filename().string();
            if (n.size() == 2 && n[1] == ':' && n[0] >= 'a' && n[0] <= 'z')
                letters.push_back(n[0]);
        }
        std::sort(letters.begin(), letters.end());
        for (char l : letters) {
            std::optional<fs::path> root = driveRootIn(prefix, l);
            if (!root)
                continue;
            if (canonical) {
                std::error_code cec;
                fs::path c = fs::weakly_canonical(*root, cec);
                if (cec)
                    continue;
                root = c;
            }
            // Component-wise prefix test.
            auto r = root->begin(), p = path.begin();
            size_t depth = 0;
            bool ok = true;
            for (; r != root->end(); ++r, ++p) {
                if (r->empty())
                    continue;
                if (p == path.end() || *r != *p) {
                    ok = false;
                    break;
                }
                ++depth;
            }
            if (!ok)
                continue;
            fs::path rest;
            for (; p != path.end(); ++p)
                if (!p->empty())
                    rest /= *p;
            if (!best || depth > best->depth || (depth == best->depth && rank(l) < rank(best->letter)))
                best = Best{l, depth, rest};
        }
        return best;
    };

    std::optional<Best> best = search(abs, false);
    if (!best || best->depth == 1) {
        // Only the file-system root matched: the path may reach the prefix through a link.
        fs::path canon = fs::weakly_canonical(abs, ec);
        if (!ec) {
            std::optional<Best> other = search(canon, true);
            if (other && (!best || other->depth > best->depth))
                best = other;
        }
    }
    if (!best)
        return std::nullopt;
    std::string out(1, static_cast<char>(std::toupper(static_cast<unsigned char>(best->letter))));
    out += ":\\";
    bool first = true;
    for (const fs::path& part : best->rest) {
        if (!first)
            out += '\\';
        out += part.string();
        first = false;
    }
    return out;
}

std::optional<std::string> toWindowsPath(const fs::path& hostPath) {
    return toWindowsPathIn(prefixDir(), hostPath);
}

bool fileExists(const std::string& winPath) {
    auto p = resolve(winPath);
    std::error_code ec;
    return p && fs::is_regular_file(*p, ec);
}

bool directoryExists(const std::string& winPath) {
    auto p = resolve(winPath);
    return p && isDir(*p);
}

std::optional<uint64_t> fileSize(const std::string& winPath) {
    auto p = resolve(winPath);
    if (!p)
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*p, ec))
        return std::nullopt;
    uintmax_t size = fs::file_size(*p, ec);
    if (ec)
        return std::nullopt;
    return static_cast<uint64_t>(size);
}

bool createDir(const std::string& winPath) {
    auto p = resolve(winPath);
    std::error_code ec;
    return p && fs::create_directory(*p, ec) && !ec;
}

bool forceDirectories(const std::string& winPath) {
    auto p = resolve(winPath);
    if (!p)
        return false;
    std::error_code ec;
    fs::create_directories(*p, ec);
    return isDir(*p);
}

bool deleteFile(const std::string& winPath) {
    auto p = resolve(winPath);
    if (!p)
        return false;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(*p, ec);
    if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::directory)
        return false;
    return fs::remove(*p, ec) && !ec;
}

bool removeDir(const std::string& winPath) {
    auto p = resolve(winPath);
    if (!p)
        return false;
    std::error_code ec;
    if (fs::symlink_status(*p, ec).type() != fs::file_type::directory)
        return false;
    return fs::remove(*p, ec) && !ec;
}

bool removeTree(const std::string& winPath) {
    auto p = resolve(winPath);
    if (!p)
        return false;
    // Never a whole drive: "Z:\" is the host's root.
    if (!toWindowsPath(*p) || toWindowsPath(*p)->size() <= 3)
        return false;
    std::error_code ec;
    if (fs::symlink_status(*p, ec).type() != fs::file_type::directory)
        return false;
    fs::remove_all(*p, ec);
    return !ec && !present(*p);
}

bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
    auto src = resolve(from);
    auto dst = resolve(to);
    if (!src || !dst)
        return false;
    std::error_code ec;
    if (!fs::is_regular_file(*src, ec))
        return false;
    if (present(*dst) && (failIfExists || isDir(*dst)))
        return false;
    if (fs::equivalent(*src, *dst, ec))
        return false;
    fs::copy_file(*src, *dst, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool renameFile(const std::string& from, const std::string& to) {
    auto src = resolve(from);
    auto dst = resolve(to);
    if (!src || !dst || !present(*src))
        return false;
    std::error_code ec;
    if (present(*dst)) {
        if (!fs::equivalent(*src, *dst, ec))
            return false;
        // The same entry in another letter case: take the spelling given.
        const size_t cut = to.find_last_of("\\/");
        const std::string last = to.substr(cut == std::string::npos ? 0 : cut + 1);
        if (last.empty() || last == "." || last == "..")
            return false;
        dst = dst->parent_path() / last;
    }
    fs::rename(*src, *dst, ec);
    if (ec == std::errc::cross_device_link && fs::is_regular_file(*src)) {
        ec.clear();
        fs::copy_file(*src, *dst, ec);
        if (ec) {
            fs::remove(*dst, ec);
            return false;
        }
        fs::remove(*src, ec);
    }
    return !ec;
}

bool matchesMask(const std::string& name, const std::string& mask) {
    if (mask == "*" || mask == "*.*")
        return true;
    if (wildcardMatch(name, mask))
        return true;
    // "name.*" also matches "name" (no extension), as "*.*" matches names without a dot.
    if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
        return wildcardMatch(name, mask.substr(0, mask.size() - 2));
    return false;
}

std::vector<FindEntry> findFiles(const std::string& winPathWithMask) {
    std::vector<FindEntry> out;
    const size_t cut = winPathWithMask.find_last_of("\\/");
    if (cut == std::string::npos)
        return out;
    const std::string mask = winPathWithMask.substr(cut + 1);
    if (mask.empty())
        return out;
    std::string dirPart = winPathWithMask.substr(0, cut + 1);
    auto dir = resolve(dirPart);
    if (!dir || !isDir(*dir))
        return out;

    struct stat st {};
    const bool atRoot = toWindowsPath(*dir).value_or("").size() <= 3;
    if (!atRoot && ::stat(dir->c_str(), &st) == 0) {
        for (const char* dot : {".", ".."}) {
            if (matchesMask(dot, mask))
                out.push_back(FindEntry{dot, true, 0, fileTime(st)});
        }
    }

    std::vector<FindEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || badHostName(name) || !matchesMask(name, mask))
            continue;
        if (::stat(it->path().c_str(), &st) != 0)
            continue;  // a dangling link
        FindEntry e;
        e.name = name;
        e.hidden = name[0] == '.';
        e.isDirectory = S_ISDIR(st.st_mode);
        e.size = e.isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
        e.modified = fileTime(st);
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const FindEntry& a, const FindEntry& b) {
        const int c = compareNoCase(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    return out;
}

}  // namespace plat
