/*
 * Tags files and folders with the run that made them, and removes the ones whose run has ended. A
 * run's tag pairs the process id with the start time read from /proc/<pid>/stat, so a reused id
 * does not count as the same run. ownRunTag builds this process's tag once; makeRunFolder puts it
 * into the name of a private folder; runTagAfter finds a tag in a name; removeEnded walks a folder
 * and deletes the entries whose tag names an ended run.
 */
#include "platform/run_tag.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <system_error>
#include <vector>

namespace plat {
namespace fs = std::filesystem;

namespace {

// The default, not running and start 0, is what runOf returns whenever the stat file cannot be
// read or parsed, so such a process counts as ended.
struct RunOf {
    bool running = false;
    unsigned long long start = 0;
};

// The state and start time of process `pid` from /proc/<pid>/stat (the command name stands in
// parentheses and may itself hold blanks and ')').
RunOf runOf(long pid) {
    RunOf r;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return r;
    char buf[1024];
    ssize_t n;
    do
        n = ::read(fd, buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return r;
    const std::string_view text(buf, static_cast<size_t>(n));
    // The last ')' closes the command name, because the name itself may hold ')' and blanks.
    const size_t close = text.rfind(')');
    if (close == std::string_view::npos)
        return r;
    // Fields after the name, from field 3 (the state) on; the start time is field 22.
    std::vector<std::string_view> fields;
    size_t at = close + 1;
    // Twenty fields are enough: fields[0] is field 3 (the state) and fields[19] is field 3 + 19 =
    // 22 (the start time).
    while (at < text.size() && fields.size() < 20) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        // find gives npos at the end of the text; min clamps it to the size, so the last field
        // ends there.
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at)
            fields.push_back(text.substr(at, end - at));
        at = end;
    }
    // A read cut short (the buffer holds at most 1023 bytes) leaves fewer than 20 fields and reads
    // as not running.
    if (fields.size() < 20 || fields[0].empty())
        return r;
    const char state = fields[0][0];
    // 'Z' is a zombie, and 'X' or 'x' a dead process; every other state counts as running.
    r.running = state != 'Z' && state != 'X' && state != 'x';
    r.start = std::strtoull(std::string(fields[19]).c_str(), nullptr, 10);
    return r;
}

bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

std::string ownRunTag() {
    // The lambda runs once per process, under a thread-safe static initialisation. When the stat
    // file cannot be read, the start is 0 and the tag is "<pid>-0".
    static const std::string tag = [] {
        const long pid = static_cast<long>(::getpid());
        return std::to_string(pid) + "-" + std::to_string(runOf(pid).start);
    }();
    return tag;
}

std::string_view runTagAfter(std::string_view name, std::string_view stem) {
    // The stem must match exactly, in letter case too, and something must follow it.
    if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem)
        return {};
    const std::string_view rest = name.substr(stem.size());
    size_t dash = rest.find('-');
    // Example: name "w-123-4567-ab", stem "w-": rest is "123-4567-ab", the dash is at 3, the
    // digits run to 8, and the result is "123-4567", a view into `name`.
    if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)))
        return {};
    size_t end = dash + 1;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9')
        ++end;
    if (end == dash + 1)
        return {};
    return rest.substr(0, end);
}

bool runTagEnded(std::string_view tag) {
    const size_t dash = tag.find('-');
    // The id may have at most 9 digits and the start time at most 20 (the size after the dash
    // counts the dash). A text that fails any check counts as not ended, so its entry is kept.
    if (dash == std::string_view::npos || !allDigits(tag.substr(0, dash)) || !allDigits(tag.substr(dash + 1)) ||
        dash > 9 || tag.size() - dash > 21)
        return false;
    const long pid = std::strtol(std::string(tag.substr(0, dash)).c_str(), nullptr, 10);
    const unsigned long long start = std::strtoull(std::string(tag.substr(dash + 1)).c_str(), nullptr, 10);
    // Id 0 names no process of its own, so "0-..." is kept as well.
    if (pid <= 0)
        return false;
    const RunOf run = runOf(pid);
    // The run has ended when the id is free, a zombie, or held by a process that started at
    // another time.
    return !run.running || run.start != start;
}

std::optional<fs::path> makeRunFolder(const fs::path& parent, std::string_view stem, std::string* error) {
    std::error_code ec;
    // A failure here is not reported on its own: mkdtemp then fails and reports it.
    fs::create_directories(parent, ec);
    // mkdtemp replaces the six X in place, so the buffer must be writable. With stem "k-" and tag
    // "12-34", the template is "k-12-34-XXXXXX".
    std::string tmpl = (parent / (std::string(stem) + ownRunTag() + "-XXXXXX")).string();
    // mkdtemp makes the folder with rights for its owner only.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        if (error)
            *error = std::string("cannot make a work folder in ") + parent.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return fs::path(tmpl);
}

namespace {

// An entry is skipped when tagOf gives no tag, lstat fails, another user owns it, or its run still
// lives. An error while iterating ends the walk quietly, and the count of what was removed so far
// is returned.
size_t removeEnded(const fs::path& parent, const std::function<std::string_view(std::string_view)>& tagOf) {
    size_t removed = 0;
    std::error_code ec;
    const uid_t me = ::geteuid();
    for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string_view tag = tagOf(name);
        if (tag.empty())
            continue;
        struct stat st {};
        // lstat rather than stat checks the owner of a link itself, not of its target.
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != me || !runTagEnded(tag))
            continue;
        std::error_code rm;
        // remove_all removes a link itself and never follows one.
        if (fs::remove_all(it->path(), rm) > 0 && !rm)
            ++removed;
    }
    return removed;
}

}  // namespace

size_t removeEndedRunsEntries(const fs::path& parent, std::string_view stem,
                              bool (*restMatches)(std::string_view rest)) {
    // A null restMatches accepts any rest. The rest is what follows stem and tag, so it may be
    // empty.
    return removeEnded(parent, [&](std::string_view name) -> std::string_view {
        const std::string_view tag = runTagAfter(name, stem);
        if (tag.empty() || (restMatches && !restMatches(name.substr(stem.size() + tag.size()))))
            return {};
        return tag;
    });
}

size_t removeEndedRunsEntries(const fs::path& parent, std::string_view (*tagOf)(std::string_view name)) {
    return removeEnded(parent, tagOf);
}

}  // namespace plat
