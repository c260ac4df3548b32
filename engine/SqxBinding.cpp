/*
 * Loads the archive library with dlopen, looks up each export that SQX_FOR_EACH_EXPORT lists into
 * the matching TSqxLibrary field, and forwards calls through wrappers that do nothing or return -1
 * while the module or an entry point is absent. A binding is either complete or all zero: any
 * missing export unloads the module again. LoadSqxLibrary returns true on failure and false on
 * success. Callers load once, call the wrappers, and call UnloadSqxLibrary to dlclose the module
 * and zero every field.
 */
#include "engine/SqxBinding.h"

#include <dlfcn.h>

#include "engine/ElfImage.h"
#include "engine/ProductFiles.h"

namespace engine {

bool LoadSqxLibrary(TSqxLibrary& binding, const std::string& path) {
    // The binding is zeroed first, so every early failure return below leaves it empty and never
    // keeps a handle from an earlier load.
    binding = TSqxLibrary{};
    std::string file = path;
    if (file.empty()) {
        std::filesystem::path folder = product::programFolder();
        // With no path given and no program folder known, there is nothing to open, and this
        // counts as a failure.
        if (folder.empty())
            return true;
        file = (folder / product::ArchiveLibraryFile).string();
    }
    // A path without a slash would make dlopen search the system's folders.
    if (file.find('/') == std::string::npos)
        file = "./" + file;
    // A file cut short would be mapped as its headers say and end the process on the first
    // missing page; it is refused like a missing one.
    if (!ElfImageLiesInFile(file))
        return true;
    // RTLD_NOW resolves the library's own undefined symbols at load time, so a broken library
    // fails here and not on its first call; RTLD_LOCAL keeps its symbols from serving later loads.
    binding.Module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!binding.Module)
        return true;
    bool missing = false;
// Each expansion stores one dlsym result in the field of the same name. A miss only sets the flag,
// so the remaining exports are still looked up before the single check below.
#define KES_SQX_BIND(name)                                                                                             \
    binding.name = reinterpret_cast<PFN_##name>(::dlsym(binding.Module, #name));                                       \
    if (!binding.name)                                                                                                 \
        missing = true;
    SQX_FOR_EACH_EXPORT(KES_SQX_BIND)
#undef KES_SQX_BIND
    if (missing) {
        // Unloading closes the module and zeroes every field, so the caller never sees a partly
        // bound library.
        UnloadSqxLibrary(binding);
        return true;
    }
    return false;
}

// Calling this on an already zeroed binding skips dlclose and only zeroes it again.
void UnloadSqxLibrary(TSqxLibrary& binding) {
    if (binding.Module)
        ::dlclose(binding.Module);
    binding = TSqxLibrary{};
}

// Each wrapper checks both the module and the entry point, so it can be called on a binding whose
// load failed.
void SqxLibInitFileList(const TSqxLibrary& b, TSqxFileList& fileList) {
    if (b.Module && b.SqxInitFileList)
        b.SqxInitFileList(&fileList);
}

void SqxLibDoneFileList(const TSqxLibrary& b, TSqxFileList& fileList) {
    if (b.Module && b.SqxDoneFileList)
        b.SqxDoneFileList(&fileList);
}

// Returns -1 when the library is not bound; otherwise it returns the library's own result
// unchanged.
int SqxLibAddFileList(const TSqxLibrary& b, const std::string& name, TSqxFileList& fileList) {
    if (!b.Module || !b.SqxAddFileList)
        return -1;
    return b.SqxAddFileList(name.c_str(), &fileList);
}

void SqxLibInitArcFileList(const TSqxLibrary& b, TSqxArcFileList& arcList) {
    if (b.Module && b.SqxInitArcFileList)
        b.SqxInitArcFileList(&arcList);
}

void SqxLibDoneArcFileList(const TSqxLibrary& b, TSqxArcFileList& arcList) {
    if (b.Module && b.SqxDoneArcFileList)
        b.SqxDoneArcFileList(&arcList);
}

int SqxLibAddFiles(const TSqxLibrary& b, const std::string& archive, TSqxFileList& fileList,
                   TSqxCompressOptions& options, TSqxCallback callback, int32_t userParam) {
    if (!b.Module || !b.SqxAddFiles)
        return -1;
    return b.SqxAddFiles(archive.c_str(), &fileList, &options, callback, userParam);
}

int SqxLibExtractFiles(const TSqxLibrary& b, const std::string& archive, TSqxFileList& fileList,
                       TSqxExtractOptions& options, TSqxCallback callback, int32_t userParam) {
    if (!b.Module || !b.SqxExtractFiles)
        return -1;
    return b.SqxExtractFiles(archive.c_str(), &fileList, &options, callback, userParam);
}

int SqxLibListFiles(const TSqxLibrary& b, const std::string& archive, TSqxFileList& fileList, TSqxArcFileList& arcList,
                    TSqxArchiveInfo& info, TSqxExtractOptions& options, TSqxCallback callback, int32_t userParam) {
    if (!b.Module || !b.SqxListFiles)
        return -1;
    return b.SqxListFiles(archive.c_str(), &fileList, &arcList, &info, &options, callback, userParam);
}

}  // namespace engine
