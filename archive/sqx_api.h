/* The binary interface of libsqx.so, the archive library the program loads at run time.
 * Plain C so that both sides bind it the same way through dlopen/dlsym.
 *
 * Records have fixed offsets. Integers are 32-bit little-endian; text fields are UTF-8,
 * zero-terminated. The only fields whose size follows the platform are the two addresses of
 * the listing (TSqxArcFileList.Head and TSqxListNode.Next): they are pointer-sized and sit at
 * pointer-aligned offsets, so the fields after them move with them. Every other offset is fixed
 * and checked below. Every byte the caller does not name is 0 when it fills a record.
 */
#ifndef KESTRUNE_SQX_API_H
#define KESTRUNE_SQX_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of the exports and the callback (nothing special on this platform). */
#define SQX_CALL

/* The library's file name, beside the programs in the program folder. */
#define SQX_LIBRARY_FILE "libsqx.so"

/* ---- Result codes ------------------------------------------------------------------------ */
#define SQX_OK 0
#define SQX_ERR_ACCESS_DENIED 5         /* no permission to read or write */
#define SQX_ERR_DISK_FULL 101           /* no space left while writing */
#define SQX_ERR_WRITE_PROTECTED 150     /* target is on a read-only file system */
#define SQX_ERR_STOPPED 2926            /* the callback answered 0 (stop) */
#define SQX_ERR_EXTRACT_INCOMPLETE 9961 /* reserved: some entries were not extracted */
#define SQX_ERR_BAD_ARGUMENT 9901       /* null record, wrong RecordSize, unknown volume size */
#define SQX_ERR_BAD_PATH 9902           /* a Windows path that cannot be resolved */
#define SQX_ERR_ARCHIVE_NOT_FOUND 9903  /* the archive (first volume) does not exist */
#define SQX_ERR_NOT_ARCHIVE 9904        /* the file is not a ZIP archive */
#define SQX_ERR_DAMAGED 9905            /* truncated or damaged archive, bad checksum */
#define SQX_ERR_MISSING_VOLUME 9906     /* a continuation volume is missing */
#define SQX_ERR_BAD_PASSWORD 9907       /* wrong or missing password for an encrypted entry */
#define SQX_ERR_UNSAFE_ENTRY 9908       /* entry would leave the target, or is not a regular file */
#define SQX_ERR_READ 9909               /* a source file could not be read, or changed while read */
#define SQX_ERR_WRITE 9910              /* any other write failure */
#define SQX_ERR_NOT_SUPPORTED 9911      /* the operation is not supported by this library */
#define SQX_ERR_NAME_TOO_LONG 9912      /* a name or path does not fit the event's text field */
#define SQX_ERR_INTERNAL 9913           /* anything else (out of memory, library error) */

/* ---- Callback answers and event kinds ----------------------------------------------------- */
#define SQX_ANSWER_STOP 0
#define SQX_ANSWER_CONTINUE 1
#define SQX_ANSWER_KIND1 2

#define SQX_EVENT_PROGRESS 0    /* Value: percent done of the current file, 0..100 */
#define SQX_EVENT_QUERY 1       /* answered 2 */
#define SQX_EVENT_NEXT_VOLUME 2 /* Path: the archive path; Value: bytes needed; DiskNumber */
#define SQX_EVENT_PASSWORD 3    /* EntryName: the entry; the callee writes the password into Path */
#define SQX_EVENT_ADDING 5      /* EntryName: source path as listed; callee writes stored name */
#define SQX_EVENT_EXTRACTING 6  /* EntryName: stored name ('\'); Path: output path, may rewrite */
/* Events of kind 1 and 4 are never sent. A password event comes at most once per call; an
 * entry that would leave the output folder, that would take the place of a folder ("." or
 * "a/."), or is not a regular file, gets no event and is never written (the call then returns
 * SQX_ERR_UNSAFE_ENTRY).
 * Extraction is bounded: when the listed sizes of the entries to extract, with a margin of
 * SQX_FREE_SPACE_MARGIN bytes, do not fit the free space of the output folder's file system,
 * nothing is extracted and the call returns SQX_ERR_DISK_FULL; so does an entry whose file
 * system falls under the margin while it is written. An entry whose data outgrow its listed
 * size stops the call with SQX_ERR_DAMAGED. The partial file is removed in each case. */
#define SQX_FREE_SPACE_MARGIN (16u * 1024u * 1024u)

/* SubKind values of a next-volume event that select the OK/Cancel prompt (the library sends 2). */
#define SQX_VOLUME_PROMPT_OK_CANCEL 2

/* Text field capacity of the event record, terminator included. */
#define SQX_EVENT_TEXT_SIZE 272

/* ---- Volume sizes (TSqxCompressOptions.VolumeSize) ---------------------------------------- */
/* 0: not split. 9, 11, 12, 13: codes of the media below. Any value >= 65536: a byte count.
 * Other values are refused (SQX_ERR_BAD_ARGUMENT). */
#define SQX_VOLUME_FLOPPY_BYTES 1357664
#define SQX_VOLUME_CODE_ZIP100 9  /* 100 000 000 bytes */
#define SQX_VOLUME_CODE_ZIP250 11 /* 250 000 000 bytes */
#define SQX_VOLUME_CODE_CD650 12  /* 681 574 400 bytes */
#define SQX_VOLUME_CODE_CD700 13  /* 734 003 200 bytes */

/* Volume naming: the first volume keeps the archive's name; volume n+1 (n >= 1) replaces the
 * archive name's extension with ".q" and n in at least two digits: backup.qvx, backup.q01,
 * backup.q02, ... (a name without extension gets the suffix appended). The volumes are plain
 * consecutive pieces of one ZIP file: joined with cat they form the whole archive. */

/* ---- Records -------------------------------------------------------------------------------- */

/* A list of names; owned by the caller, initialised, filled and released by the library. */
typedef struct TSqxFileList {
    uint32_t Opaque[3];
} TSqxFileList;

/* One node of an archive listing (memory of the library). */
typedef struct TSqxListNode {
    struct TSqxListNode* Next; /* NULL ends the chain */
    char EntryText[1];         /* stored name with '\' separators, zero-terminated, any length */
} TSqxListNode;

/* An archive listing; owned by the caller, filled by SqxListFiles, released by
 * SqxDoneArcFileList. */
typedef struct TSqxArcFileList {
    const uint64_t* Sizes; /* the listed size of each node's entry, in chain order (NULL: none) */
    TSqxListNode* Head;    /* first node, NULL when empty */
    void* Reserved2;
} TSqxArcFileList;

/* Filled by SqxListFiles (360 bytes). Sizes are the ones the archive lists for its entries. */
typedef struct TSqxArchiveInfo {
    uint32_t EntryCount;   /* entries in the archive */
    uint32_t VolumeCount;  /* files the archive is made of */
    uint64_t PackedSize;   /* total size of all volumes */
    uint64_t UnpackedSize; /* sum of the entries' sizes */
    uint32_t Encrypted;    /* 1 when any entry is encrypted */
    uint32_t Reserved28;
    uint64_t LargestMatch; /* 32: largest size among the entries that match the names */
    uint8_t Reserved[320];
} TSqxArchiveInfo;

#define SQX_COMPRESS_OPTIONS_SIZE 3740
#define SQX_PASSWORD_SIZE 544    /* offsets 40..584 */
#define SQX_WORK_FOLDER_SIZE 816 /* offsets 584..1400 */

/* Options of SqxAddFiles (3740 bytes). The option words carry the values the program sets;
 * the library reads only RecordSize, Password, Split and VolumeSize. */
typedef struct TSqxCompressOptions {
    uint32_t RecordSize; /*    0: 3740 */
    uint32_t Option4;    /*    4: 3 */
    uint32_t Option8;    /*    8: 0 */
    uint32_t Option12;   /*   12: 0 */
    uint32_t Option16;   /*   16: 1 */
    uint32_t Reserved20;
    uint32_t Option24; /*   24: 0 */
    uint32_t Reserved28;
    uint32_t Option32; /*   32: 1 */
    uint32_t Reserved36;
    char Password[SQX_PASSWORD_SIZE];      /*   40: empty = no encryption, else AES-256 */
    char WorkFolder[SQX_WORK_FOLDER_SIZE]; /* 584 */
    uint32_t Split;                        /* 1400: 1 = split into volumes of VolumeSize */
    uint32_t Option1404;                   /* 1404: 1 */
    uint32_t Reserved1408[2];
    uint32_t VolumeSize; /* 1416 */
    uint8_t Reserved1420[SQX_COMPRESS_OPTIONS_SIZE - 1420];
} TSqxCompressOptions;

#define SQX_EXTRACT_OPTIONS_SIZE 828
#define SQX_OUTPUT_FOLDER_SIZE 272

/* Options of SqxExtractFiles, SqxTestFiles and SqxListFiles (828 bytes). */
typedef struct TSqxExtractOptions {
    uint32_t RecordSize;  /*   0: 828 */
    uint32_t Option4;     /*   4: 1 */
    uint32_t KeepFolders; /*   8: 0 = entries land flat, 1 = keep stored folders */
    uint8_t Reserved12[556 - 12];
    char OutputFolder[SQX_OUTPUT_FOLDER_SIZE]; /* 556: Windows path of the output folder */
} TSqxExtractOptions;

/* The event record passed to the callback. */
typedef struct TArchiveEvent {
    uint32_t Reserved0;
    char EntryName[SQX_EVENT_TEXT_SIZE]; /*   4 */
    char Path[SQX_EVENT_TEXT_SIZE];      /* 276 */
    uint8_t Reserved548[16];
    uint32_t SubKind; /* 564: kind 2: 2 = OK/Cancel prompt */
    uint32_t Reserved568;
    uint32_t Kind;       /* 572 */
    uint32_t Value;      /* 576 */
    uint32_t DiskNumber; /* 580: kind 2: number of the next volume (2, 3, ...) */
} TArchiveEvent;

/* Answers: 1 go on, 0 stop, 2 for kind 1. */
typedef int32_t(SQX_CALL* TSqxCallback)(int32_t UserParam, TArchiveEvent* Event);

/* ---- Exports -------------------------------------------------------------------------------- */
/* Names come in the order the program binds them. Paths are Windows paths (UTF-8). */

/* The list becomes an empty list of names. */
typedef void(SQX_CALL* PFN_SqxInitFileList)(TSqxFileList* FileList);
/* Releases the list; it may be initialised again. */
typedef void(SQX_CALL* PFN_SqxDoneFileList)(TSqxFileList* FileList);
/* Adds a name: a source path (create), a stored name or mask (extract, list, test). 0 = added. */
typedef int32_t(SQX_CALL* PFN_SqxAddFileList)(const char* Name, TSqxFileList* FileList);
typedef void(SQX_CALL* PFN_SqxInitArcFileList)(TSqxArcFileList* ArcList);
typedef void(SQX_CALL* PFN_SqxDoneArcFileList)(TSqxArcFileList* ArcList);
/* Not supported by the ZIP writer: returns SQX_ERR_NOT_SUPPORTED. */
typedef int32_t(SQX_CALL* PFN_SqxAddArchiveComment)(const char* Archive, const char* Comment,
                                                    TSqxCompressOptions* Options, TSqxCallback Callback,
                                                    int32_t UserParam);
/* Not supported by the ZIP writer: returns SQX_ERR_NOT_SUPPORTED. */
typedef int32_t(SQX_CALL* PFN_SqxAddFileComments)(const char* Archive, TSqxFileList* FileList, const char* Comment,
                                                  TSqxCompressOptions* Options, TSqxCallback Callback,
                                                  int32_t UserParam);
/* Creates the archive from the listed files. */
typedef int32_t(SQX_CALL* PFN_SqxAddFiles)(const char* Archive, TSqxFileList* FileList, TSqxCompressOptions* Options,
                                           TSqxCallback Callback, int32_t UserParam);
/* Extracts the entries whose stored names (or masks) are listed. */
typedef int32_t(SQX_CALL* PFN_SqxExtractFiles)(const char* Archive, TSqxFileList* FileList, TSqxExtractOptions* Options,
                                               TSqxCallback Callback, int32_t UserParam);
/* Reads and verifies the listed entries (every entry when the list is empty). */
typedef int32_t(SQX_CALL* PFN_SqxTestFiles)(const char* Archive, TSqxFileList* FileList, TSqxExtractOptions* Options,
                                            TSqxCallback Callback, int32_t UserParam);
/* Rewrites the archive without the listed entries (names or masks), with the options' Password
 * (also tried for reading; else asked once by a password event), Split and VolumeSize. The old
 * archive stays until the new one is complete; nothing matching leaves it untouched. */
typedef int32_t(SQX_CALL* PFN_SqxDeleteFiles)(const char* Archive, TSqxFileList* FileList, TSqxCompressOptions* Options,
                                              TSqxCallback Callback, int32_t UserParam);
/* Lists the entries matching the list's names or masks ("*.*": all) in archive order. */
typedef int32_t(SQX_CALL* PFN_SqxListFiles)(const char* Archive, TSqxFileList* FileList, TSqxArcFileList* ArcList,
                                            TSqxArchiveInfo* Info, TSqxExtractOptions* Options, TSqxCallback Callback,
                                            int32_t UserParam);
/* Not supported: returns SQX_ERR_NOT_SUPPORTED and writes nothing. */
typedef int32_t(SQX_CALL* PFN_SqxRepairFiles)(const char* Archive, TSqxCompressOptions* Options, TSqxCallback Callback,
                                              int32_t UserParam);

/* X-macro over the 13 exports in binding order: X(name). */
#define SQX_FOR_EACH_EXPORT(X)                                                                                         \
    X(SqxInitFileList)                                                                                                 \
    X(SqxDoneFileList)                                                                                                 \
    X(SqxAddFileList)                                                                                                  \
    X(SqxInitArcFileList)                                                                                              \
    X(SqxDoneArcFileList)                                                                                              \
    X(SqxAddArchiveComment)                                                                                            \
    X(SqxAddFileComments)                                                                                              \
    X(SqxAddFiles)                                                                                                     \
    X(SqxExtractFiles)                                                                                                 \
    X(SqxTestFiles)                                                                                                    \
    X(SqxDeleteFiles)                                                                                                  \
    X(SqxListFiles)                                                                                                    \
    X(SqxRepairFiles)

#define SQX_EXPORT_COUNT 13

/* The export names as strings, in binding order (for dlsym). */
#define SQX_EXPORT_NAME_LIST                                                                                           \
    {                                                                                                                  \
        "SqxInitFileList", "SqxDoneFileList", "SqxAddFileList", "SqxInitArcFileList", "SqxDoneArcFileList",            \
            "SqxAddArchiveComment", "SqxAddFileComments", "SqxAddFiles", "SqxExtractFiles", "SqxTestFiles",            \
            "SqxDeleteFiles", "SqxListFiles", "SqxRepairFiles"                                                         \
    }

/* A short English description of a result code (never NULL). */
static inline const char* SqxResultText(int32_t code) {
    switch (code) {
        case SQX_OK:
            return "success";
        case SQX_ERR_ACCESS_DENIED:
            return "access denied";
        case SQX_ERR_DISK_FULL:
            return "disk full";
        case SQX_ERR_WRITE_PROTECTED:
            return "drive is write protected";
        case SQX_ERR_STOPPED:
            return "stopped";
        case SQX_ERR_EXTRACT_INCOMPLETE:
            return "some entries were not extracted";
        case SQX_ERR_BAD_ARGUMENT:
            return "bad argument";
        case SQX_ERR_BAD_PATH:
            return "path cannot be resolved";
        case SQX_ERR_ARCHIVE_NOT_FOUND:
            return "archive not found";
        case SQX_ERR_NOT_ARCHIVE:
            return "not an archive";
        case SQX_ERR_DAMAGED:
            return "archive is damaged";
        case SQX_ERR_MISSING_VOLUME:
            return "a volume of the archive is missing";
        case SQX_ERR_BAD_PASSWORD:
            return "wrong or missing password";
        case SQX_ERR_UNSAFE_ENTRY:
            return "unsafe entry refused";
        case SQX_ERR_READ:
            return "source file cannot be read";
        case SQX_ERR_WRITE:
            return "write failed";
        case SQX_ERR_NOT_SUPPORTED:
            return "not supported";
        case SQX_ERR_NAME_TOO_LONG:
            return "name too long";
        case SQX_ERR_INTERNAL:
            return "internal error";
        default:
            return "unknown error";
    }
}

/* ---- Layout checks ------------------------------------------------------------------------ */
#ifdef __cplusplus
#define SQX_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define SQX_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

SQX_STATIC_ASSERT(sizeof(TSqxFileList) == 12, "TSqxFileList size");
SQX_STATIC_ASSERT(offsetof(TSqxListNode, Next) == 0, "node Next");
SQX_STATIC_ASSERT(offsetof(TSqxListNode, EntryText) == sizeof(void*), "node EntryText");
SQX_STATIC_ASSERT(offsetof(TSqxArcFileList, Sizes) == 0, "Sizes");
SQX_STATIC_ASSERT(offsetof(TSqxArcFileList, Head) == sizeof(void*), "Head");
SQX_STATIC_ASSERT(sizeof(TSqxArcFileList) == 3 * sizeof(void*), "TSqxArcFileList size");
SQX_STATIC_ASSERT(sizeof(TSqxArchiveInfo) == 360, "TSqxArchiveInfo size");
SQX_STATIC_ASSERT(offsetof(TSqxArchiveInfo, LargestMatch) == 32, "LargestMatch");

SQX_STATIC_ASSERT(sizeof(TSqxCompressOptions) == 3740, "TSqxCompressOptions size");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, Option4) == 4, "option 4");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, Option8) == 8, "option 8");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, Option12) == 12, "option 12");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, Option16) == 16, "option 16");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, Option24) == 24, "option 24");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, Option32) == 32, "option 32");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, Password) == 40, "Password");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, WorkFolder) == 584, "WorkFolder");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, Split) == 1400, "Split");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, Option1404) == 1404, "option 1404");
SQX_STATIC_ASSERT(offsetof(TSqxCompressOptions, VolumeSize) == 1416, "VolumeSize");

SQX_STATIC_ASSERT(sizeof(TSqxExtractOptions) == 828, "TSqxExtractOptions size");
SQX_STATIC_ASSERT(offsetof(TSqxExtractOptions, Option4) == 4, "option 4");
SQX_STATIC_ASSERT(offsetof(TSqxExtractOptions, KeepFolders) == 8, "KeepFolders");
SQX_STATIC_ASSERT(offsetof(TSqxExtractOptions, OutputFolder) == 556, "OutputFolder");

SQX_STATIC_ASSERT(offsetof(TArchiveEvent, EntryName) == 4, "EntryName");
SQX_STATIC_ASSERT(offsetof(TArchiveEvent, Path) == 276, "Path");
SQX_STATIC_ASSERT(offsetof(TArchiveEvent, SubKind) == 564, "SubKind");
SQX_STATIC_ASSERT(offsetof(TArchiveEvent, Kind) == 572, "Kind");
SQX_STATIC_ASSERT(offsetof(TArchiveEvent, Value) == 576, "Value");
SQX_STATIC_ASSERT(offsetof(TArchiveEvent, DiskNumber) == 580, "DiskNumber");
SQX_STATIC_ASSERT(sizeof(TArchiveEvent) == 584, "TArchiveEvent size");

#undef SQX_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* KESTRUNE_SQX_API_H */
