/*
 * Loads the shared library once with dlopen and binds its exports by name into Lib. Each Session
 * registers itself in a process-wide vector, and its index there becomes the userParam. The single
 * C callback uses that number to route every event to its Session, which records the event and
 * picks an answer. The create, extract, list and test wrappers build a file list and an options
 * record, then call the library with that callback and the session id. They call the bound
 * pointers without checking them, so Lib::get() must have succeeded first, as SqxTest's SetUp
 * asserts.
 */
#include "tests/archive/sqx_harness.h"
#include "tests/support/host_state.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace sqxt {
namespace {

// The function-local static is built on first use. Slots are set to null and never erased, so
// every id handed out stays a valid index.
std::vector<Session*>& sessions() {
    static std::vector<Session*> s;
    return s;
}

// An id that is out of range, or whose Session has been destroyed, gets CONTINUE instead of
// touching a dead object.
int32_t SQX_CALL recordingCallback(int32_t userParam, TArchiveEvent* ev) {
    auto& all = sessions();
    if (userParam < 0 || static_cast<size_t>(userParam) >= all.size() || all[userParam] == nullptr)
        return SQX_ANSWER_CONTINUE;
    return all[userParam]->answer(*ev);
}

// The text fields may fill their whole buffer without a terminator, so strnlen caps the read at
// SQX_EVENT_TEXT_SIZE.
std::string field(const char* f) {
    return std::string(f, strnlen(f, SQX_EVENT_TEXT_SIZE));
}

// The whole buffer is zeroed first and at most size-1 bytes are copied, so the result is always
// terminated. With size 8, "password1" keeps only "passwor". size must be at least 1.
void setText(char* dst, size_t size, const std::string& s) {
    std::memset(dst, 0, size);
    std::memcpy(dst, s.data(), std::min(s.size(), size - 1));
}

}  // namespace

Lib& Lib::get() {
    // The lambda runs once per process. If dlopen fails, error holds the dlerror text and nothing
    // is bound. Otherwise each missing symbol is appended to error, which is why callers check
    // both handle and error.
    static Lib lib = [] {
        Lib l;
        std::string path = std::string(KESTRUNE_BIN_DIR) + "/" + SQX_LIBRARY_FILE;
        l.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (l.handle == nullptr) {
            l.error = dlerror();
            return l;
        }
#define SQX_BIND(name)                                                                                                 \
    l.name = reinterpret_cast<PFN_##name>(dlsym(l.handle, #name));                                                     \
    if (l.name == nullptr)                                                                                             \
        l.error += std::string("missing ") + #name + " ";
        SQX_FOR_EACH_EXPORT(SQX_BIND)
#undef SQX_BIND
        return l;
    }();
    return lib;
}

// The id is the index of the slot about to be pushed, so the third Session created gets 2. Copying
// is deleted because the registry stores this pointer.
Session::Session() : id_(static_cast<int32_t>(sessions().size())) {
    sessions().push_back(this);
}

// The slot is nulled rather than removed so that the ids of later sessions keep matching their
// indices.
Session::~Session() {
    sessions()[id_] = nullptr;
}

std::vector<Event> Session::ofKind(uint32_t kind) const {
    std::vector<Event> out;
    for (const auto& e : events)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

// The event is recorded before the hook runs, so events also holds the ones the hook answered. A
// negative hook result falls through to the defaults below.
int32_t Session::answer(TArchiveEvent& ev) {
    Event rec;
    rec.kind = ev.Kind;
    rec.subKind = ev.SubKind;
    rec.value = ev.Value;
    rec.disk = ev.DiskNumber;
    rec.entryName = field(ev.EntryName);
    rec.path = field(ev.Path);
    events.push_back(rec);
    if (hook) {
        int32_t a = hook(ev);
        if (a >= 0)
            return a;
    }
    // The password text goes back to the library through the event's Path buffer.
    if (ev.Kind == SQX_EVENT_PASSWORD)
        setText(ev.Path, sizeof ev.Path, password);
    return ev.Kind == SQX_EVENT_QUERY ? SQX_ANSWER_KIND1 : SQX_ANSWER_CONTINUE;
}

TSqxCallback callback() {
    return recordingCallback;
}

namespace {
struct FileList {
    TSqxFileList list{};
    explicit FileList(const std::vector<std::string>& names) {
        Lib::get().SqxInitFileList(&list);
        for (const auto& n : names)
            Lib::get().SqxAddFileList(n.c_str(), &list);
    }
    ~FileList() { Lib::get().SqxDoneFileList(&list); }
};
}  // namespace

// RecordSize and the fixed OptionN values are the same for every create. Only the password, split
// flag and volume size come from args, and the password is cut to fit its buffer.
int32_t create(const std::string& archive, const std::vector<std::string>& names, Session& s, const CreateArgs& args) {
    FileList fl(names);
    TSqxCompressOptions opt{};
    opt.RecordSize = SQX_COMPRESS_OPTIONS_SIZE;
    opt.Option4 = 3;
    opt.Option16 = 1;
    opt.Option32 = 1;
    opt.Option1404 = 1;
    setText(opt.Password, sizeof opt.Password, args.password);
    opt.Split = args.split;
    opt.VolumeSize = args.volumeSize;
    return Lib::get().SqxAddFiles(archive.c_str(), &fl.list, &opt, callback(), s.userParam());
}

int32_t extract(const std::string& archive, const std::vector<std::string>& names, const std::string& outputFolder,
                bool keepFolders, Session& s) {
    FileList fl(names);
    TSqxExtractOptions opt{};
    opt.RecordSize = SQX_EXTRACT_OPTIONS_SIZE;
    opt.Option4 = 1;
    opt.KeepFolders = keepFolders ? 1 : 0;
    setText(opt.OutputFolder, sizeof opt.OutputFolder, outputFolder);
    return Lib::get().SqxExtractFiles(archive.c_str(), &fl.list, &opt, callback(), s.userParam());
}

// With no Session given, a local one still supplies a registered id for the callback. names is
// cleared and refilled even when r is an error, and it is copied from the nodes before
// SqxDoneArcFileList runs.
int32_t list(const std::string& archive, std::vector<std::string>* names, Session* s, TSqxArchiveInfo* info,
             const std::vector<std::string>& masks) {
    Session local;
    Session& session = s ? *s : local;
    FileList fl(masks);
    TSqxArcFileList arc{};
    TSqxArchiveInfo inf{};
    TSqxExtractOptions opt{};
    opt.RecordSize = SQX_EXTRACT_OPTIONS_SIZE;
    Lib::get().SqxInitArcFileList(&arc);
    int32_t r = Lib::get().SqxListFiles(archive.c_str(), &fl.list, &arc, &inf, &opt, callback(), session.userParam());
    if (names) {
        names->clear();
        for (TSqxListNode* n = arc.Head; n != nullptr; n = n->Next)
            names->push_back(n->EntryText);
    }
    Lib::get().SqxDoneArcFileList(&arc);
    if (info)
        *info = inf;
    return r;
}

int32_t test(const std::string& archive, Session& s) {
    FileList fl({});
    TSqxExtractOptions opt{};
    opt.RecordSize = SQX_EXTRACT_OPTIONS_SIZE;
    return Lib::get().SqxTestFiles(archive.c_str(), &fl.list, &opt, callback(), s.userParam());
}

// Stderr is merged into the captured output. The result is -1 if popen fails or the process did
// not exit normally, and its exit status otherwise.
int run(const std::string& command, std::string* output) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = ::pclose(p);
    if (output)
        *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps the path in single quotes for sh and turns each quote inside it into '\'' so it closes,
// escapes and reopens. For example, it's becomes 'it'\''s'.
std::string quote(const fs::path& p) {
    std::string s = "'";
    for (char c : p.string()) {
        if (c == '\'')
            s += "'\\''";
        else
            s += c;
    }
    return s + "'";
}

// The same seed always gives the same bytes, so tests can compare extracted files against a fresh
// call.
std::string noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xff);
    return s;
}

// Whole words are appended until the size is reached, then the string is truncated, so the last
// word may be cut. The output is deterministic per seed.
std::string text(size_t size, uint32_t seed) {
    static const char* words[] = {
        "Subject: ", "Hello ",  "meeting ",  "tomorrow ", "regards\r\n", "From: ann@example.org\r\n",
        "the ",      "report ", "attached ", "please ",   "review\r\n"};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size);
    while (s.size() < size)
        s += words[rng() % (sizeof words / sizeof *words)];
    s.resize(size);
    return s;
}

// If dir cannot be opened, the list is empty. The list is sorted so that tests can compare it with
// a fixed vector.
std::vector<std::string> filesBelow(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory())
            out.push_back(fs::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace sqxt
