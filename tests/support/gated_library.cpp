/*
 * Builds, at test time, a C library that sits in front of the archive library and holds one chosen
 * call, and lets a test drive that hold. programWithGatedLibrary compiles the embedded source with
 * the C compiler and copies the program under test beside the result. A LibraryGate owns a fresh
 * temporary folder and hands the program three environment variables. The held call signals by
 * creating "reached" in that folder and polls for "go". A test runs the program with env(), waits
 * for reached(), does its concurrent work, then calls release(); the destructor releases again and
 * removes the folder.
 */
#include "tests/support/gated_library.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "tests/support/fixture_prefix.h"

namespace ktest {

namespace fs = std::filesystem;

namespace {

// C source of the forwarding library. Each exported Sqx function looks up its namesake in the real
// library, which is opened once from the REAL_LIBRARY path, and forwards its arguments.
// SqxAddFileList marks a list when an added name contains KTEST_GATE_NAME. Init and Done unmark
// it, so a list built again at the same address starts clean. Only SqxAddFiles ("add") and
// SqxExtractFiles ("extract") can hold, and only the first matching call in the process does. It
// waits up to 6000 polls of 10 ms, about 60 seconds, then forwards whether or not "go" appeared.
// With all 64 slots taken, further lists go unmarked.
const char* const kSource = R"(#define _GNU_SOURCE
#include "archive/sqx_api.h"
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void* real;
static void* sym(const char* name) {
    if (!real)
        real = dlopen(REAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return real ? dlsym(real, name) : 0;
}

/* Lists that were given a name holding the gate's text; the gate opens once. */
static const void* marked[64];
static int held;

static void unmark(const void* list) {
    for (int i = 0; i < 64; ++i)
        if (marked[i] == list)
            marked[i] = 0;
}
static void mark(const void* list) {
    for (int i = 0; i < 64; ++i)
        if (!marked[i]) {
            marked[i] = list;
            return;
        }
}
static int isMarked(const void* list) {
    for (int i = 0; i < 64; ++i)
        if (marked[i] == list)
            return 1;
    return 0;
}

static void holdIf(const char* op, const void* list) {
    const char* want = getenv("KTEST_GATE_OP");
    const char* dir = getenv("KTEST_GATE_DIR");
    if (held || !want || !dir || strcmp(want, op) != 0 || !isMarked(list))
        return;
    held = 1;
    char path[4096];
    snprintf(path, sizeof path, "%s/reached", dir);
    close(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    snprintf(path, sizeof path, "%s/go", dir);
    for (int i = 0; i < 6000 && access(path, F_OK) != 0; ++i)
        usleep(10000);
}

void SqxInitFileList(TSqxFileList* l) {
    unmark(l);
    ((PFN_SqxInitFileList)sym("SqxInitFileList"))(l);
}
void SqxDoneFileList(TSqxFileList* l) {
    unmark(l);
    ((PFN_SqxDoneFileList)sym("SqxDoneFileList"))(l);
}
int32_t SqxAddFileList(const char* n, TSqxFileList* l) {
    const char* text = getenv("KTEST_GATE_NAME");
    if (n && text && *text && strstr(n, text) && !isMarked(l))
        mark(l);
    return ((PFN_SqxAddFileList)sym("SqxAddFileList"))(n, l);
}
void SqxInitArcFileList(TSqxArcFileList* l) { ((PFN_SqxInitArcFileList)sym("SqxInitArcFileList"))(l); }
void SqxDoneArcFileList(TSqxArcFileList* l) { ((PFN_SqxDoneArcFileList)sym("SqxDoneArcFileList"))(l); }
int32_t SqxAddArchiveComment(const char* a, const char* c, TSqxCompressOptions* o, TSqxCallback cb, int32_t u) {
    return ((PFN_SqxAddArchiveComment)sym("SqxAddArchiveComment"))(a, c, o, cb, u);
}
int32_t SqxAddFileComments(const char* a, TSqxFileList* l, const char* c, TSqxCompressOptions* o, TSqxCallback cb,
                           int32_t u) {
    return ((PFN_SqxAddFileComments)sym("SqxAddFileComments"))(a, l, c, o, cb, u);
}
int32_t SqxAddFiles(const char* a, TSqxFileList* l, TSqxCompressOptions* o, TSqxCallback cb, int32_t u) {
    holdIf("add", l);
    return ((PFN_SqxAddFiles)sym("SqxAddFiles"))(a, l, o, cb, u);
}
int32_t SqxExtractFiles(const char* a, TSqxFileList* l, TSqxExtractOptions* o, TSqxCallback cb, int32_t u) {
    holdIf("extract", l);
    return ((PFN_SqxExtractFiles)sym("SqxExtractFiles"))(a, l, o, cb, u);
}
int32_t SqxTestFiles(const char* a, TSqxFileList* l, TSqxExtractOptions* o, TSqxCallback cb, int32_t u) {
    return ((PFN_SqxTestFiles)sym("SqxTestFiles"))(a, l, o, cb, u);
}
int32_t SqxDeleteFiles(const char* a, TSqxFileList* l, TSqxCompressOptions* o, TSqxCallback cb, int32_t u) {
    return ((PFN_SqxDeleteFiles)sym("SqxDeleteFiles"))(a, l, o, cb, u);
}
int32_t SqxListFiles(const char* a, TSqxFileList* l, TSqxArcFileList* al, TSqxArchiveInfo* i, TSqxExtractOptions* o,
                     TSqxCallback cb, int32_t u) {
    return ((PFN_SqxListFiles)sym("SqxListFiles"))(a, l, al, i, o, cb, u);
}
int32_t SqxRepairFiles(const char* a, TSqxCompressOptions* o, TSqxCallback cb, int32_t u) {
    return ((PFN_SqxRepairFiles)sym("SqxRepairFiles"))(a, o, cb, u);
}
)";

}  // namespace

fs::path programWithGatedLibrary(const fs::path& dir, const fs::path& program) {
    fs::create_directories(dir);
    const fs::path src = dir / "gated.c";
    std::ofstream(src) << kSource;
    const fs::path lib = dir / "libsqx.so";
    // The real library's absolute path is compiled in, so dlopen loads that exact file and not the
    // forwarding library of the same name.
    const std::string real = (fs::path(KESTRUNE_BIN_DIR) / "libsqx.so").string();
    // -I lets the source find archive/sqx_api.h under the source tree, REAL_LIBRARY becomes a C
    // string literal, and -ldl supplies dlopen and dlsym.
    const std::string cmd = "cc -shared -fPIC -I'" KESTRUNE_SOURCE_DIR "' -DREAL_LIBRARY='\"" + real + "\"' -o '" +
                            lib.string() + "' '" + src.string() + "' -ldl";
    // A failed compile gives an empty path, which callers read as failure.
    if (std::system(cmd.c_str()) != 0 || !fs::exists(lib))
        return {};
    const fs::path copy = dir / program.filename();
    std::error_code ec;
    // overwrite_existing lets the same folder be prepared again; a failed copy also returns an
    // empty path.
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    return ec ? fs::path() : copy;
}

// Each gate gets its own temporary folder, so the reached and go files of one gate never meet
// another's.
LibraryGate::LibraryGate(const std::string& op, const std::string& nameHas)
    : dir_(makeTempDir("gate")), op_(op), nameHas_(nameHas) {}

// Writes go before removing the folder, so a program still waiting in the held call is given its
// signal.
LibraryGate::~LibraryGate() {
    release();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// An empty nameHas leaves KTEST_GATE_NAME empty, which the forwarding library treats as no text:
// no list is marked and no call is held.
std::vector<std::string> LibraryGate::env() const {
    return {"KTEST_GATE_OP=" + op_, "KTEST_GATE_NAME=" + nameHas_, "KTEST_GATE_DIR=" + dir_.string()};
}

// True once the held call has created its "reached" file, and it stays true for the gate's life.
bool LibraryGate::reached() const {
    return fs::exists(dir_ / "reached");
}

// Only the file's existence is polled, so its content does not matter and a second release does no
// harm.
void LibraryGate::release() const {
    std::ofstream(dir_ / "go") << "go";
}

}  // namespace ktest
