// The binding of the archive library libsqx.so: loaded at run time from the program folder,
// all 13 exports resolved by name, and the guarded wrappers the archive queue calls through.
#pragma once
#include <string>

#include "archive/sqx_api.h"

namespace engine {

struct TSqxLibrary {
    void* Module = nullptr;  // dlopen handle; null = not loaded
#define KES_SQX_FIELD(name) PFN_##name name = nullptr;
    SQX_FOR_EACH_EXPORT(KES_SQX_FIELD)
#undef KES_SQX_FIELD
};

// Loads the library from `path`, or from the program folder when `path` is empty, and binds all
// 13 exports. True means FAILURE (the library is missing, cut short or damaged, or any one export
// is missing); the binding is then all zero.
bool LoadSqxLibrary(TSqxLibrary& binding, const std::string& path);
// Frees the module and zeroes every field.
void UnloadSqxLibrary(TSqxLibrary& binding);

// Guarded wrappers: each first checks that the library is loaded and its entry point bound;
// when not, the list routines do nothing and the others return -1.
void SqxLibInitFileList(const TSqxLibrary& b, TSqxFileList& fileList);
void SqxLibDoneFileList(const TSqxLibrary& b, TSqxFileList& fileList);
int SqxLibAddFileList(const TSqxLibrary& b, const std::string& name, TSqxFileList& fileList);
void SqxLibInitArcFileList(const TSqxLibrary& b, TSqxArcFileList& arcList);
void SqxLibDoneArcFileList(const TSqxLibrary& b, TSqxArcFileList& arcList);
int SqxLibAddFiles(const TSqxLibrary& b, const std::string& archive, TSqxFileList& fileList,
                   TSqxCompressOptions& options, TSqxCallback callback, int32_t userParam);
int SqxLibExtractFiles(const TSqxLibrary& b, const std::string& archive, TSqxFileList& fileList,
                       TSqxExtractOptions& options, TSqxCallback callback, int32_t userParam);
int SqxLibListFiles(const TSqxLibrary& b, const std::string& archive, TSqxFileList& fileList, TSqxArcFileList& arcList,
                    TSqxArchiveInfo& info, TSqxExtractOptions& options, TSqxCallback callback, int32_t userParam);

}  // namespace engine
