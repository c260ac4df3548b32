// Drives libsqx.so from the command line for the archive benchmark:
//   sqx_drive create <archive> <source-folder>   backs up every regular file below the folder
//   sqx_drive extract <archive> <output-folder>   restores every entry, keeping folders
// Paths are host paths; the driver maps them through drive Z: of a throw-away prefix.
#include "archive/sqx_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lib holds one function pointer per export that SQX_FOR_EACH_EXPORT names, all null until load
// binds them.
#define SQX_MEMBER(name) PFN_##name name = nullptr;
struct Lib {
    SQX_FOR_EACH_EXPORT(SQX_MEMBER)
} lib;
#undef SQX_MEMBER

// Set by create before SqxAddFiles; the +1 covers the separator, e.g. "Z:\src" (6) gives 7, so
// "Z:\src\a\b.txt" is stored as "a\b.txt".
size_t gBaseLength = 0;  // characters of the source folder's Windows path, with its '\'

// "/tmp/x" becomes "Z:\tmp\x"; this relies on makePrefix mapping z: to /.
std::string winPath(const fs::path& host) {
    std::string s = "Z:" + fs::absolute(host).lexically_normal().string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// Adding events get their entry name rewritten in place, cut to fit the fixed buffer and
// NUL-terminated; names no longer than the base stay whole.
int32_t SQX_CALL callback(int32_t, TArchiveEvent* ev) {
    if (ev->Kind == SQX_EVENT_ADDING) {
        // Store the file under its path relative to the source folder.
        std::string name(ev->EntryName);
        std::string rel = name.size() > gBaseLength ? name.substr(gBaseLength) : name;
        std::memset(ev->EntryName, 0, sizeof ev->EntryName);
        std::memcpy(ev->EntryName, rel.data(), std::min(rel.size(), sizeof ev->EntryName - 1));
    }
    return ev->Kind == SQX_EVENT_QUERY ? SQX_ANSWER_KIND1 : SQX_ANSWER_CONTINUE;
}

// Tries the executable's folder, then ../bin; the first library that opens is used, and success
// needs only SqxAddFiles to be bound.
bool load(const char* self) {
    fs::path dir = fs::canonical(fs::path(self)).parent_path();
    for (fs::path candidate : {dir / SQX_LIBRARY_FILE, dir.parent_path() / "bin" / SQX_LIBRARY_FILE}) {
        void* h = dlopen(candidate.c_str(), RTLD_NOW);
        if (h == nullptr)
            continue;
#define SQX_BIND(name) lib.name = reinterpret_cast<PFN_##name>(dlsym(h, #name));
        SQX_FOR_EACH_EXPORT(SQX_BIND)
#undef SQX_BIND
        return lib.SqxAddFiles != nullptr;
    }
    std::fprintf(stderr, "cannot load %s: %s\n", SQX_LIBRARY_FILE, dlerror());
    return false;
}

// A prefix holding only drive Z: -> / for the library's path resolution.
void makePrefix() {
    // The pid in the name keeps concurrent drivers apart; link errors are ignored, so links that
    // already exist are kept.
    fs::path prefix = fs::temp_directory_path() / ("sqx-drive-prefix-" + std::to_string(::getpid()));
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(prefix / "drive_c");
    std::error_code ec;
    fs::create_directory_symlink("/", prefix / "dosdevices" / "z:", ec);
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:", ec);
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    // The lambda reads WINEPREFIX again at exit, so the prefix is removed after main returns or
    // exit is called.
    std::atexit([] {
        std::error_code e;
        fs::remove_all(fs::path(std::getenv("WINEPREFIX")), e);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means a usage or loading error, 1 a library failure.
    if (argc != 4 || (std::strcmp(argv[1], "create") != 0 && std::strcmp(argv[1], "extract") != 0)) {
        std::fprintf(stderr, "usage: %s create|extract <archive> <folder>\n", argv[0]);
        return 2;
    }
    if (!load(argv[0]))
        return 2;
    makePrefix();
    const std::string archive = winPath(argv[2]);
    TSqxFileList list{};
    lib.SqxInitFileList(&list);
    int32_t r;
    if (std::strcmp(argv[1], "create") == 0) {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(argv[3]))
            if (e.is_regular_file())
                files.push_back(winPath(e.path()));
        // Sorting adds the files in the same order on every run.
        std::sort(files.begin(), files.end());
        gBaseLength = winPath(argv[3]).size() + 1;
        for (const auto& f : files)
            lib.SqxAddFileList(f.c_str(), &list);
        TSqxCompressOptions opt{};
        opt.RecordSize = SQX_COMPRESS_OPTIONS_SIZE;
        opt.Option4 = 3;
        opt.Option16 = 1;
        opt.Option32 = 1;
        opt.Option1404 = 1;
        r = lib.SqxAddFiles(archive.c_str(), &list, &opt, callback, 0);
    } else {
        fs::create_directories(argv[3]);
        lib.SqxAddFileList("*.*", &list);
        TSqxExtractOptions opt{};
        opt.RecordSize = SQX_EXTRACT_OPTIONS_SIZE;
        opt.Option4 = 1;
        opt.KeepFolders = 1;
        std::string out = winPath(argv[3]);
        // opt is zero-initialised and at most size-1 bytes are copied, so OutputFolder stays
        // NUL-terminated.
        std::memcpy(opt.OutputFolder, out.data(), std::min(out.size(), sizeof opt.OutputFolder - 1));
        r = lib.SqxExtractFiles(archive.c_str(), &list, &opt, callback, 0);
    }
    lib.SqxDoneFileList(&list);
    if (r != SQX_OK)
        std::fprintf(stderr, "%s failed: %d (%s)\n", argv[1], r, SqxResultText(r));
    return r == SQX_OK ? 0 : 1;
}
