// Builds small stand-ins of the archive library at test time: a copy lacking one export (the
// start-up failure path), or one whose jobs return a chosen result code.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/sqx_api.h"

namespace ktest {

// Compiles a library exporting all 13 entry points except `omit` (none when empty). Its three
// job exports return the value of its exported variable `StubResult` (see setStubResult).
// Returns the path of the built library, or "" when the compiler failed.
inline std::string buildStubLibrary(const std::filesystem::path& dir, const std::string& omit) {
    std::filesystem::create_directories(dir);
    const std::filesystem::path src = dir / "stub.c";
    std::ofstream(src) << R"(#include "archive/sqx_api.h"
int StubResult = 0;
#ifndef OMIT_SqxInitFileList
void SqxInitFileList(TSqxFileList* l) { (void)l; }
#endif
#ifndef OMIT_SqxDoneFileList
void SqxDoneFileList(TSqxFileList* l) { (void)l; }
#endif
#ifndef OMIT_SqxAddFileList
int32_t SqxAddFileList(const char* n, TSqxFileList* l) { (void)n; (void)l; return 0; }
#endif
#ifndef OMIT_SqxInitArcFileList
void SqxInitArcFileList(TSqxArcFileList* l) { l->Head = 0; }
#endif
#ifndef OMIT_SqxDoneArcFileList
void SqxDoneArcFileList(TSqxArcFileList* l) { l->Head = 0; }
#endif
#ifndef OMIT_SqxAddArchiveComment
int32_t SqxAddArchiveComment(const char* a, const char* c, TSqxCompressOptions* o, TSqxCallback cb, int32_t u)
{ (void)a; (void)c; (void)o; (void)cb; (void)u; return SQX_ERR_NOT_SUPPORTED; }
#endif
#ifndef OMIT_SqxAddFileComments
int32_t SqxAddFileComments(const char* a, TSqxFileList* l, const char* c, TSqxCompressOptions* o, TSqxCallback cb, int32_t u)
{ (void)a; (void)l; (void)c; (void)o; (void)cb; (void)u; return SQX_ERR_NOT_SUPPORTED; }
#endif
#ifndef OMIT_SqxAddFiles
int32_t SqxAddFiles(const char* a, TSqxFileList* l, TSqxCompressOptions* o, TSqxCallback cb, int32_t u)
{ (void)a; (void)l; (void)o; (void)cb; (void)u; return StubResult; }
#endif
#ifndef OMIT_SqxExtractFiles
int32_t SqxExtractFiles(const char* a, TSqxFileList* l, TSqxExtractOptions* o, TSqxCallback cb, int32_t u)
{ (void)a; (void)l; (void)o; (void)cb; (void)u; return StubResult; }
#endif
#ifndef OMIT_SqxTestFiles
int32_t SqxTestFiles(const char* a, TSqxFileList* l, TSqxExtractOptions* o, TSqxCallback cb, int32_t u)
{ (void)a; (void)l; (void)o; (void)cb; (void)u; return SQX_ERR_NOT_SUPPORTED; }
#endif
#ifndef OMIT_SqxDeleteFiles
int32_t SqxDeleteFiles(const char* a, TSqxFileList* l, TSqxCompressOptions* o, TSqxCallback cb, int32_t u)
{ (void)a; (void)l; (void)o; (void)cb; (void)u; return SQX_ERR_NOT_SUPPORTED; }
#endif
#ifndef OMIT_SqxListFiles
int32_t SqxListFiles(const char* a, TSqxFileList* l, TSqxArcFileList* al, TSqxArchiveInfo* i, TSqxExtractOptions* o, TSqxCallback cb, int32_t u)
{ (void)a; (void)l; (void)al; (void)i; (void)o; (void)cb; (void)u; return StubResult; }
#endif
#ifndef OMIT_SqxRepairFiles
int32_t SqxRepairFiles(const char* a, TSqxCompressOptions* o, TSqxCallback cb, int32_t u)
{ (void)a; (void)o; (void)cb; (void)u; return SQX_ERR_NOT_SUPPORTED; }
#endif
)";
    const std::string name = omit.empty() ? "libsqx_full.so" : "libsqx_no_" + omit + ".so";
    const std::filesystem::path out = dir / name;
    std::string cmd = "cc -shared -fPIC -I'" KESTRUNE_SOURCE_DIR "' -o '" + out.string() + "' '" + src.string() + "'";
    if (!omit.empty())
        cmd += " -DOMIT_" + omit;
    if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(out))
        return {};
    return out.string();
}

}  // namespace ktest
