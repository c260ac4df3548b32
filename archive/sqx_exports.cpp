// The 13 exports of libsqx.so. Nothing throws across this boundary.
#include "archive/name_list.h"
#include "archive/sqx_api.h"
#include "archive/utf8_locale.h"
#include "archive/zip_create.h"
#include "archive/zip_read.h"

#include <new>
#include <string>
#include <type_traits>

// extern "C" keeps the export names unmangled, and default visibility keeps them exported even
// when the library is built with hidden symbols by default.
#define SQX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Copies the list's names. A list for which fileListNames gives null yields an empty vector rather
// than an error.
std::vector<std::string> namesOf(TSqxFileList* list) {
    const sqx::NameList* names = sqx::fileListNames(list);
    return names ? *names : std::vector<std::string>{};
}

// Every export that can throw runs through here. The UTF-8 locale is set for the call and restored
// as the stack unwinds. Any exception, bad_alloc included, becomes SQX_ERR_INTERNAL, so none
// crosses the C boundary.
template <class F>
int32_t guarded(F&& f) {
    try {
        sqx::Utf8LocaleScope utf8;
        return f();
    } catch (...) {
        return SQX_ERR_INTERNAL;
    }
}

// A job on an archive with a name list and an options record, which must have the size
// `recordSize`; `run` is the library routine.
template <class Options>
int32_t optionsJob(const char* archive, TSqxFileList* fileList, Options* options, uint32_t recordSize,
                   TSqxCallback callback, int32_t userParam,
                   int32_t (*run)(const std::string&, const std::vector<std::string>&, const Options&, sqx::Job&)) {
    // A RecordSize other than the expected one means the record is not the layout read here, so it
    // is refused before any field is used. Unlike test and list, these jobs also require a file
    // list that has a name list.
    return guarded([&]() -> int32_t {
        if (archive == nullptr || options == nullptr || options->RecordSize != recordSize ||
            sqx::fileListNames(fileList) == nullptr)
            return SQX_ERR_BAD_ARGUMENT;
        sqx::Job job(callback, userParam);
        return run(archive, namesOf(fileList), *options, job);
    });
}

}  // namespace

// The function returns nothing, so an exception from initialisation can only be dropped here.
SQX_EXPORT void SQX_CALL SqxInitFileList(TSqxFileList* FileList) {
    try {
        sqx::initFileList(FileList);
    } catch (...) {}
}

SQX_EXPORT void SQX_CALL SqxDoneFileList(TSqxFileList* FileList) {
    sqx::doneFileList(FileList);
}

SQX_EXPORT int32_t SQX_CALL SqxAddFileList(const char* Name, TSqxFileList* FileList) {
    return guarded([&]() -> int32_t {
        sqx::NameList* names = sqx::fileListNames(FileList);
        if (Name == nullptr || names == nullptr)
            return SQX_ERR_BAD_ARGUMENT;
        // Copies Name into the list. A failed allocation here surfaces as SQX_ERR_INTERNAL through
        // guarded.
        names->emplace_back(Name);
        return SQX_OK;
    });
}

SQX_EXPORT void SQX_CALL SqxInitArcFileList(TSqxArcFileList* ArcList) {
    sqx::initArcFileList(ArcList);
}

SQX_EXPORT void SQX_CALL SqxDoneArcFileList(TSqxArcFileList* ArcList) {
    sqx::doneArcFileList(ArcList);
}

// The ZIP writer has no way to add comments to an existing archive.
SQX_EXPORT int32_t SQX_CALL SqxAddArchiveComment(const char*, const char*, TSqxCompressOptions*, TSqxCallback,
                                                 int32_t) {
    return SQX_ERR_NOT_SUPPORTED;
}

SQX_EXPORT int32_t SQX_CALL SqxAddFileComments(const char*, TSqxFileList*, const char*, TSqxCompressOptions*,
                                               TSqxCallback, int32_t) {
    return SQX_ERR_NOT_SUPPORTED;
}

SQX_EXPORT int32_t SQX_CALL SqxAddFiles(const char* Archive, TSqxFileList* FileList, TSqxCompressOptions* Options,
                                        TSqxCallback Callback, int32_t UserParam) {
    // Creating an archive and deleting entries both take the compress record; extracting takes the
    // extract record.
    return optionsJob(Archive, FileList, Options, SQX_COMPRESS_OPTIONS_SIZE, Callback, UserParam, &sqx::createArchive);
}

SQX_EXPORT int32_t SQX_CALL SqxExtractFiles(const char* Archive, TSqxFileList* FileList, TSqxExtractOptions* Options,
                                            TSqxCallback Callback, int32_t UserParam) {
    return optionsJob(Archive, FileList, Options, SQX_EXTRACT_OPTIONS_SIZE, Callback, UserParam, &sqx::extractArchive);
}

SQX_EXPORT int32_t SQX_CALL SqxTestFiles(const char* Archive, TSqxFileList* FileList, TSqxExtractOptions*,
                                         TSqxCallback Callback, int32_t UserParam) {
    // Options are not read, and a missing file list is allowed: namesOf turns it into an empty
    // name list.
    return guarded([&]() -> int32_t {
        if (Archive == nullptr)
            return SQX_ERR_BAD_ARGUMENT;
        sqx::Job job(Callback, UserParam);
        return sqx::testArchive(Archive, namesOf(FileList), job);
    });
}

SQX_EXPORT int32_t SQX_CALL SqxDeleteFiles(const char* Archive, TSqxFileList* FileList, TSqxCompressOptions* Options,
                                           TSqxCallback Callback, int32_t UserParam) {
    return optionsJob(Archive, FileList, Options, SQX_COMPRESS_OPTIONS_SIZE, Callback, UserParam, &sqx::deleteEntries);
}

SQX_EXPORT int32_t SQX_CALL SqxListFiles(const char* Archive, TSqxFileList* FileList, TSqxArcFileList* ArcList,
                                         TSqxArchiveInfo* Info, TSqxExtractOptions*, TSqxCallback Callback,
                                         int32_t UserParam) {
    // ArcList is filled, and Info copied, even when listArchive fails, with whatever result it
    // left behind. The listing's status is returned only afterwards.
    return guarded([&]() -> int32_t {
        if (Archive == nullptr || ArcList == nullptr)
            return SQX_ERR_BAD_ARGUMENT;
        sqx::Job job(Callback, UserParam);
        sqx::ListResult result;
        int32_t r = sqx::listArchive(Archive, namesOf(FileList), result, job);
        sqx::setArcFileList(ArcList, result.names, result.sizes);
        if (Info != nullptr)
            *Info = result.info;
        return r;
    });
}

SQX_EXPORT int32_t SQX_CALL SqxRepairFiles(const char*, TSqxCompressOptions*, TSqxCallback, int32_t) {
    return SQX_ERR_NOT_SUPPORTED;
}

// Every export must match the type the program binds it with.
#define SQX_CHECK_TYPE(name) static_assert(std::is_same_v<decltype(&name), PFN_##name>, #name);
// Expands the check once per export the macro names. A signature that drifts from its PFN_ type
// stops the build, with the export's name as the message.
SQX_FOR_EACH_EXPORT(SQX_CHECK_TYPE)
#undef SQX_CHECK_TYPE
