/*
 * Resolves a host path one part at a time with lstat and readlink, as the kernel would. Each
 * link's target is spliced into the queue of parts still to walk, so links and ".." are judged
 * where they really lead. liesWithin then compares the resolved path with a folder part by part.
 * followedWinPath resolves a Windows path in the prefix first.
 */
#include "platform/containment.h"

#include "platform/paths.h"

#include <climits>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace plat {
namespace {

// The kernel's own limit on links met in one look-up.
constexpr int kMaxLinks = 40;

void pushFront(std::deque<std::string>& todo, const fs::path& p) {
    std::deque<std::string> parts;
    // relative_path drops the root, so an absolute target queues only its names; walk resets `cur`
    // to "/" for it.
    for (const fs::path& part : p.relative_path())
        parts.push_back(part.string());
    // The target's parts go ahead of the rest. For example, walking /a/b/c where b links to ../x
    // leaves cur at /a and queues "..", "x", "c", which ends at /x/c.
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::optional<fs::path> walk(fs::path cur, std::deque<std::string> todo) {
    int links = 0;
    while (!todo.empty()) {
        const std::string comp = std::move(todo.front());
        todo.pop_front();
        // Empty parts come from a trailing separator.
        if (comp.empty() || comp == ".")
            continue;
        if (comp == "..") {
            // `cur` holds no link, so its parent is where ".." leads.
            cur = cur.parent_path();
            continue;
        }
        fs::path next = cur / comp;
        struct stat st {};
        // A part that does not exist or is not a link is appended as given, and the parts after it
        // are still checked.
        if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            cur = std::move(next);
            continue;
        }
        // The count covers the whole walk, not one chain: the 41st link met fails it.
        if (++links > kMaxLinks)
            return std::nullopt;
        // An st_size of 0 gives no length, so PATH_MAX is used then.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        target.resize(static_cast<size_t>(n));
        const fs::path t(target);
        // An absolute target restarts the walk from the root.
        if (t.is_absolute())
            cur = "/";
        pushFront(todo, t);
    }
    return cur;
}

}  // namespace

std::optional<fs::path> followedPath(const fs::path& host) {
    // A relative path has no fixed start to walk from.
    if (!host.is_absolute())
        return std::nullopt;
    std::deque<std::string> todo;
    pushFront(todo, host);
    return walk("/", std::move(todo));
}

std::optional<fs::path> followedPath(const fs::path& base, const fs::path& rest) {
    // An absolute `rest` would not lie below `base`.
    if (!base.is_absolute() || rest.is_absolute())
        return std::nullopt;
    std::deque<std::string> todo;
    pushFront(todo, rest);
    return walk(base, std::move(todo));
}

std::optional<fs::path> followedWinPath(const std::string& winPath) {
    const std::optional<fs::path> host = resolvePath(winPath);
    if (!host)
        return std::nullopt;
    return followedPath(*host);
}

bool liesWithin(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty())
            continue;  // a trailing separator of `folder`
        // Whole parts are compared, so /home/ab does not lie within /home/a.
        if (p == path.end() || *p != *f)
            return false;
    }
    // A path equal to the folder counts as within it.
    return true;
}

}  // namespace plat
