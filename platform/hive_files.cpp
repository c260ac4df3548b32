// Hive files on disk: reading them into the per-process cache (parsed again only when the file
// changed), the advisory lock our processes share, atomic replacement (temporary file, fsync,
// rename) and batches that write each hive once. Uses the in-memory hive (hive.h), the file
// stamp, the wineserver check (wine_server.h) and POSIX.
#include "platform/hive.h"

#include "platform/file_stamp.h"
#include "platform/strutil.h"
#include "platform/wine_server.h"
#include "platform/write_fault.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace plat {

namespace {

using FileId = FileStamp;

bool earlier(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// An open descriptor of a file this process wrote: while it is open the file's inode cannot be
// freed, so no file made later can get its number.
class Pin {
public:
    Pin() = default;
    Pin(Pin&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Pin& operator=(Pin&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Pin() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct CacheEntry {
    FileId id;             // of the file as last read or written
    size_t hash = 0;       // of its text then
    bool racy = false;     // written in the last moment: the same identity may hide a change
    bool pending = false;  // changed inside a batch and not yet written: the file is not looked at
    Pin pin;               // the file we wrote, while a file made in the same moment could pass for it
    std::unique_ptr<Hive> hive;
};

struct Held {
    std::string key;
    fs::path file;
    int lockFd = -1;
    bool dirty = false;
    bool broken = false;  // a change failed half made: the batch's state of this file is gone
    bool judged = true;   // judged (read-only, Wine running) for the batch; a held file is at its first change
};

struct OpenBatch {
    const HiveBatch* batch = nullptr;
    std::string failure;  // the first change made while it was open that failed
};

struct BatchState {
    std::vector<OpenBatch> open;  // the outermost first
    std::vector<Held> held;
    // A batch waits for busy hives once: its first wait sets how long every later one may go on.
    std::optional<std::chrono::steady_clock::time_point> waitUntil;
    bool active() const { return !open.empty(); }
};

std::recursive_mutex g_mutex;
std::map<std::string, CacheEntry> g_cache;
uint64_t g_parses = 0;
thread_local BatchState t_batch;

// How long a change waits for a hive another process holds: 10 s, or less when
// KESTRUNE_HIVE_LOCK_WAIT_MS says so (tests of the programs).
std::chrono::milliseconds initialLockWait() {
    if (const char* v = std::getenv("KESTRUNE_HIVE_LOCK_WAIT_MS")) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && ms >= 0 && ms < 10000)
            return std::chrono::milliseconds(ms);
    }
    return std::chrono::seconds(10);
}
std::chrono::milliseconds g_lockWait = initialLockWait();

// Files are hashed, and written, in pieces of this size: a hive being saved is hashed as it goes.
constexpr size_t kPiece = size_t(1) << 20;

size_t hashPiece(size_t hash, std::string_view piece) {
    return (hash ^ std::hash<std::string_view>{}(piece)) * 0x100000001b3ULL;
}

size_t hashText(std::string_view s) {
    size_t hash = 0;
    for (size_t i = 0; i < s.size(); i += kPiece)
        hash = hashPiece(hash, s.substr(i, kPiece));
    return hash;
}

std::string cacheKey(const fs::path& file) {
    std::error_code ec;
    fs::path abs = fs::absolute(file, ec);
    return (ec ? file : abs).lexically_normal().string();
}

std::string sysError(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

bool readFile(const fs::path& file, std::string& text, FileId& id, std::string& error) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            id = FileId{};
            text.clear();
            return true;
        }
        error = sysError("cannot open " + file.string(), errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = sysError("cannot read " + file.string(), errno);
        ::close(fd);
        return false;
    }
    // One byte more than the size: the read that finds the end needs no larger buffer.
    text.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
        if (got == text.size())
            text.resize(text.size() + 4096);
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = sysError("cannot read " + file.string(), errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    ::close(fd);
    id = stampOf(st);
    return true;
}

// The hash of a file's text as hashText() gives it, read piece by piece (never held whole).
bool hashFile(const fs::path& file, size_t& hash, FileId& id, std::string& error) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = sysError("cannot read " + file.string(), errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::string piece(kPiece, '\0');
    size_t got = 0;
    hash = 0;
    for (;;) {
        ssize_t n = ::read(fd, piece.data() + got, kPiece - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = sysError("cannot read " + file.string(), errno);
            ::close(fd);
            return false;
        }
        got += static_cast<size_t>(n);
        if (got == kPiece || (n == 0 && got > 0)) {
            hash = hashPiece(hash, std::string_view(piece.data(), got));
            got = 0;
        }
        if (n == 0)
            break;
    }
    ::close(fd);
    id = stampOf(st);
    return true;
}

std::string defaultRelativeTo(const fs::path& file) {
    std::string name = lowerAscii(file.filename().string());
    if (name == "system.reg")
        return "REGISTRY\\Machine";
    if (name == "user.reg")
        return "REGISTRY\\User\\S-1-5-21-0-0-0-1000";
    if (name == "userdef.reg")
        return "REGISTRY\\User\\.Default";
    return "REGISTRY";
}

// The cached hive of `file`, parsed again only when the file changed. Caller holds g_mutex.
CacheEntry* load(const fs::path& file, const std::string& key, std::string& error) {
    auto it = g_cache.find(key);
    // A batch's changes are the state this process sees; its commit compares the file.
    if (it != g_cache.end() && it->second.pending)
        return &it->second;
    struct stat st {};
    FileId now;
    if (::stat(file.c_str(), &st) == 0)
        now = stampOf(st);
    else if (errno != ENOENT) {
        error = sysError("cannot read " + file.string(), errno);
        return nullptr;
    }
    if (it != g_cache.end() && it->second.id == now) {
        CacheEntry& e = it->second;
        if (e.pin.held() && !changedJustNow(e.id.ctime))
            e.pin.reset();
        if (!e.racy || !now.exists)
            return &e;
        // Same identity within the clock's grain: compare the content (no parse when equal).
        size_t hash = 0;
        FileId id;
        if (!hashFile(file, hash, id, error))
            return nullptr;
        if (id == now && hash == e.hash) {
            if (!changedJustNow(now.mtime))
                e.racy = false;
            return &e;
        }
    }
    std::string text;
    FileId id;
    if (!readFile(file, text, id, error))
        return nullptr;
    CacheEntry e;
    e.id = id;
    e.hash = hashText(text);
    e.racy = id.exists && changedJustNow(id.mtime);
    e.hive = std::make_unique<Hive>(std::move(text));
    if (!id.exists)
        e.hive->setRelativeTo(defaultRelativeTo(file));
    ++g_parses;
    auto& slot = g_cache[key];
    slot = std::move(e);
    return &slot;
}

bool isWineHive(const fs::path& file) {
    std::string name = lowerAscii(file.filename().string());
    return name == "system.reg" || name == "user.reg" || name == "userdef.reg";
}

bool writeAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The name of the temporary files that replace `file` before the six characters mkostemp adds.
std::string tmpPrefix(const fs::path& file) {
    return "." + file.filename().string() + ".tmp-";
}

// Removes the temporary files that writers of `file` left when they were killed. Called with the
// hive's lock held: every writer holds it from the making of its temporary file to the file's
// rename or removal, so one found now is the leftover of a writer that is gone. Only regular
// files of this user's, named as ours, go.
void removeLeftovers(const fs::path& file) {
    const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string prefix = tmpPrefix(file);
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix ||
            !std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::getuid())
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// Replaces `file` with what `body` writes to the descriptor it is given: temporary file beside
// it, fsync, rename, fsync of the folder. `newId` is the new file's identity after the rename;
// `pin` keeps it open.
bool replaceFile(const fs::path& file, const std::function<bool(int)>& body, FileId& newId, Pin& pin,
                 std::string& error) {
    fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::string tmpl = (dir / (tmpPrefix(file) + "XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        error = sysError("cannot write " + file.string(), errno);
        return false;
    }
    mode_t mode = 0644;
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0)
        mode = old.st_mode & 07777;
    struct stat st {};
    const bool faulted = writeFaults(file);
    bool ok = !faulted && body(fd) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int err = faulted ? ENOSPC : errno;
    if (ok && ::rename(tmpl.c_str(), file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // Taken after the rename, which may change the file's change time. Without it the file reads
    // as changed and is read again.
    if (ok && ::fstat(fd, &st) != 0)
        st = {};
    if (!ok) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        error = sysError("cannot write " + file.string(), err);
        return false;
    }
    pin.reset(fd);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    newId = stampOf(st);
    return true;
}

int takeLock(const fs::path& file, std::string& error) {
    fs::path lockPath = file;
    lockPath += ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = sysError("cannot lock " + file.string(), errno);
        return -1;
    }
    // Another process changes the hive: wait for it, once per batch (a job) or per change
    // outside one, and say so; a batch that has waited out its time does not wait again.
    std::optional<std::chrono::steady_clock::time_point> own;
    auto& until = t_batch.active() ? t_batch.waitUntil : own;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        const auto now = std::chrono::steady_clock::now();
        if (err == EWOULDBLOCK && !until) {
            until = now + g_lockWait;
            std::fprintf(stderr, "%s: waiting up to %lld s for another process to finish changing %s\n",
                         program_invocation_short_name, static_cast<long long>((g_lockWait.count() + 999) / 1000),
                         file.c_str());
            std::fflush(stderr);
        }
        if ((err != EWOULDBLOCK && err != EINTR) || (until && now > *until)) {
            error = err == EWOULDBLOCK ? "the registry file " + file.string() + " stays locked by another process"
                                       : sysError("cannot lock " + file.string(), err);
            ::close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    removeLeftovers(file);
    return fd;
}

void releaseLock(int fd) {
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

// Checks that a change to `file` may be made at all.
bool writable(const fs::path& file, std::string& error) {
    if (isWineHive(file) && wineServerRunning(file.parent_path())) {
        error = "Wine is running for this prefix (" + file.parent_path().string() +
                "); close its programs (wineserver -k) before changing " + file.filename().string();
        return false;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        if ((st.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0) {
            error = "the registry file " + file.string() + " is read-only";
            return false;
        }
    }
    return true;
}

bool saveEntry(const fs::path& file, CacheEntry& e, std::string& error) {
    // Written and hashed piece by piece: the text is never held whole beside the hive.
    size_t hash = 0;
    auto body = [&](int fd) {
        std::string piece;
        piece.reserve(kPiece);
        bool ok = true;
        auto flush = [&] {
            hash = hashPiece(hash, piece);
            ok = ok && writeAll(fd, piece);
            piece.clear();
        };
        e.hive->write([&](std::string_view s) {
            while (!s.empty()) {
                const size_t n = std::min(s.size(), kPiece - piece.size());
                piece.append(s.substr(0, n));
                s.remove_prefix(n);
                if (piece.size() == kPiece)
                    flush();
            }
        });
        if (!piece.empty())
            flush();
        return ok;
    };
    FileId id;
    Pin pin;
    if (!replaceFile(file, body, id, pin, error))
        return false;
    e.id = id;
    e.hash = hash;
    e.pending = false;
    // Any later change by another program shows in the identity of the file we made: a file put
    // in its place has another inode (ours is held open until the moment has passed), and a write
    // into ours after the rename gets a later modification time than ours had, when ours was
    // written before the tick in which the file was last changed (ctime). Only within that same
    // tick could a write hide: then the file is compared by content, as one another program wrote.
    e.racy = !earlier(id.mtime, id.ctime);
    if (!e.racy)
        e.pin = std::move(pin);
    return true;
}

// Whether `file` is no longer what the entry was read from or written as (another program
// changed it while a batch held its changes). A file that cannot be read counts as changed.
bool changedOnDisk(const fs::path& file, const CacheEntry& e, std::string& error) {
    struct stat st {};
    FileId now;
    if (::stat(file.c_str(), &st) == 0)
        now = stampOf(st);
    bool changed = !(now == e.id);
    if (!changed && e.racy && now.exists) {
        size_t hash = 0;
        FileId id;
        changed = !hashFile(file, hash, id, error) || !(id == now) || hash != e.hash;
    }
    if (changed)
        error = "the registry file " + file.string() +
                " was changed by another program while changes to it were being made; they were not written";
    return changed;
}

// Notes a failed change for every open batch that has none yet.
void noteFailure(const std::string& why) {
    for (OpenBatch& b : t_batch.open)
        if (b.failure.empty())
            b.failure = why;
}

}  // namespace

bool readHive(const fs::path& file, const std::function<void(const Hive&)>& fn, std::string* error) {
    std::lock_guard lock(g_mutex);
    std::string err;
    CacheEntry* e = load(file, cacheKey(file), err);
    if (!e) {
        if (error)
            *error = err;
        return false;
    }
    fn(*e->hive);
    return true;
}

bool changeHive(const fs::path& file, const std::function<HiveEdit(Hive&)>& fn, std::string* error) {
    std::lock_guard lock(g_mutex);
    std::string err;
    const std::string key = cacheKey(file);
    auto fail = [&](const std::string& why) {
        noteFailure(why);
        if (error)
            *error = why;
        return false;
    };

    Held* held = nullptr;
    if (t_batch.active())
        for (Held& h : t_batch.held)
            if (h.key == key)
                held = &h;
    if (held && held->broken)
        return fail("an earlier change to the registry file " + file.string() + " could not be made");

    // Inside a batch the file is judged at its first change and again when it is written.
    int lockFd = -1;
    if (!held || !held->judged) {
        if (!writable(file, err))
            return fail(err);
        if (held)
            held->judged = true;
    }
    if (!held) {
        lockFd = takeLock(file, err);
        if (lockFd < 0) {
            // The batch keeps the file refused: no later change waits for it again or goes through.
            if (t_batch.active())
                t_batch.held.push_back(Held{key, file, -1, false, true});
            return fail(err);
        }
    }
    CacheEntry* e = load(file, key, err);
    if (!e) {
        releaseLock(lockFd);
        return fail(err);
    }
    HiveEdit r = fn(*e->hive);
    if (r == HiveEdit::Failed) {
        g_cache.erase(key);  // the edit may have been half made
        if (held)
            held->broken = true;  // and with it went what the batch made of the file
        releaseLock(lockFd);
        return fail("the registry change could not be made");
    }
    if (t_batch.active()) {
        if (!held)
            held = &t_batch.held.emplace_back(Held{key, file, lockFd, false, false});
        if (r == HiveEdit::Changed) {
            held->dirty = true;
            e->pending = true;
        }
        return true;
    }
    bool ok = true;
    if (r == HiveEdit::Changed && !saveEntry(file, *e, err)) {
        g_cache.erase(key);
        ok = false;
    }
    releaseLock(lockFd);
    return ok || fail(err);
}

bool HiveBatch::hold(const fs::path& file, std::string* error) {
    std::lock_guard lock(g_mutex);
    const std::string key = cacheKey(file);
    std::string err;
    for (const Held& h : t_batch.held)
        if (h.key == key) {
            if (!h.broken)
                return true;
            err = "the registry file " + file.string() + " could not be taken for the changes";
        }
    if (err.empty()) {
        const int fd = takeLock(file, err);
        t_batch.held.push_back(Held{key, file, fd, false, fd < 0, false});
        if (fd >= 0)
            return true;
    }
    noteFailure(err);
    if (error)
        *error = err;
    return false;
}

HiveBatch::HiveBatch() {
    owner_ = !t_batch.active();
    t_batch.open.push_back(OpenBatch{this, {}});
}

HiveBatch::~HiveBatch() {
    if (open_)
        commit();
}

bool HiveBatch::commit(std::string* error) {
    if (!open_)
        return true;
    open_ = false;
    std::lock_guard lock(g_mutex);
    auto self =
        std::find_if(t_batch.open.begin(), t_batch.open.end(), [&](const OpenBatch& b) { return b.batch == this; });
    if (self == t_batch.open.end())
        return true;
    if (!owner_) {
        // Joined: the outermost batch writes the files.
        const std::string failure = std::move(self->failure);
        t_batch.open.erase(self);
        if (!failure.empty() && error)
            *error = failure;
        return failure.empty();
    }
    for (Held& h : t_batch.held) {
        if (h.dirty || h.broken) {
            auto it = g_cache.find(h.key);
            std::string err;
            if (h.broken || it == g_cache.end()) {
                err = "the registry change to " + h.file.string() + " could not be made";
            } else if (writable(h.file, err) && !changedOnDisk(h.file, it->second, err)) {
                // Judged again now: the file changes only here.
                saveEntry(h.file, it->second, err);
            }
            if (!err.empty()) {
                noteFailure(err);
                // Nothing of the batch's changes stays: reads see the file as it is.
                if (it != g_cache.end())
                    g_cache.erase(it);
            }
        }
        releaseLock(h.lockFd);
    }
    const std::string failure = t_batch.open.empty() ? std::string() : t_batch.open.front().failure;
    t_batch.held.clear();
    t_batch.open.clear();
    t_batch.waitUntil.reset();
    if (!failure.empty() && error)
        *error = failure;
    return failure.empty();
}

void clearHiveCache() {
    std::lock_guard lock(g_mutex);
    // Changes a batch holds stay until it writes them.
    std::erase_if(g_cache, [](const auto& kv) { return !kv.second.pending; });
}

void setHiveLockWait(std::chrono::milliseconds wait) {
    std::lock_guard lock(g_mutex);
    g_lockWait = wait;
}

uint64_t hiveParseCount() {
    std::lock_guard lock(g_mutex);
    return g_parses;
}

}  // namespace plat
