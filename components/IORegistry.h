// Registry keys to REGEDIT4 text and back.
//
// The text is this program's own dialect of the REGEDIT4 form: strings are written without
// escaping, binary data on one line, the default value as "" (never @). To round-trip what a
// client stores, every value the plain forms would change is written as hex(N): with its type
// number, which the import maps back to type N: string data with a line break, a quote or a NUL,
// or that begins like another form ("hex:", "hex(" or "dword:"), expandable strings and
// multi-strings (as the UTF-8 bytes of the text with its terminators), REG_NONE, REG_QWORD, an
// empty binary value, a DWORD not of 4 bytes and every other type (as their raw bytes). A string
// value whose bytes are no clean text (odd length, no terminator, a lone surrogate...) is written
// as hex(N): of its bytes as stored (UTF-16LE) on the line after the comment ";stored bytes",
// and comes back byte for byte. Each key is written as the registry spells it, whatever the
// spelling asked for. Value names escape quotes and backslashes (\" and \\); a name holding a line
// break also escapes it (\n, \r) on the line after the comment ";escaped name". A key name with a
// line break cannot be written: the export leaves that key out and fails. Older files, whose
// names are not escaped, still import. Hex data continued over several lines (a trailing "\", as regedit writes long
// values) is read as one value; blank and comment lines inside are passed over, as Wine does.
//
// Nothing here throws: both operations answer with a Boolean, and LastError says why one
// answered False.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/capped_file.h"

enum TRootKeys {
    rkHKEY_CLASSES_ROOT,
    rkHKEY_CURRENT_USER,
    rkHKEY_LOCAL_MACHINE,
    rkHKEY_USERS,
    rkHKEY_CURRENT_CONFIG,
    rkHKEY_DYN_DATA,
    rkNONE
};

enum TExpImpSource { eiFile, eiProperty };

class TIORegistry;
using TProgressEvent = std::function<void(TIORegistry* Sender, uint32_t progress, uint32_t level, uint32_t maxprogress,
                                          uint32_t maxlevel)>;

// A key that a restricted import may write: the root by name (as in a key line), the key path
// (with or without leading backslash) and whether its subkeys are allowed too.
struct IORegistryAllowedKey {
    std::string RootName;
    std::string KeyPath;
    bool IncludeSubKeys = true;
};

class TIORegistry {
public:
    explicit TIORegistry(void* AOwner = nullptr);
    ~TIORegistry();
    TIORegistry(const TIORegistry&) = delete;
    TIORegistry& operator=(const TIORegistry&) = delete;

    // Published properties with their defaults. The export always writes "REGEDIT4" as its
    // first line; several properties are kept for their callers and read by neither operation.
    std::vector<std::string> NewKeyList;
    std::vector<std::string> DeletedKeyList;
    std::vector<std::string> ExistingKeyList;
    std::string RegHeader = "REGEDIT4";  // an import line equal to it is skipped
    char DataNameValueDelim = '=';
    char StringStartEndChar = '"';
    char RootStart = '[';
    char RootEnd = ']';
    std::string Filename = "RegistryDump.reg";
    TRootKeys RootKey = rkHKEY_CURRENT_USER;
    std::string HexIntPrefix = "dword:";
    std::string BinaryPrefix = "hex:";
    char KeyLevelDelim = '\\';
    bool IncludeSubKeys = true;
    std::string KeyToGet;
    TExpImpSource ExportDestination = eiFile;  // eiProperty: lines go to RegistryData
    TExpImpSource ImportSource = eiFile;       // eiProperty: lines come from RegistryData
    std::vector<std::string> RegistryData;
    std::string RemovedPrefix = "Removed : ";
    std::string AddedPrefix = "Added   : ";
    TProgressEvent OnProgressChange;  // never fired
    // The largest file an import or check reads; a larger one is refused before it is read.
    uint64_t MaxFileSize = plat::RegTextCap;

    // Why the last operation answered False, in the registry layer's words where it failed
    // there ("Wine is running for this prefix ..."); empty after success.
    std::string LastError;

    // Writes the key KeyPath of the root named RootName, and with includeSubKeys all its
    // subkeys (children before grandchildren, key by key), to the Windows file FileName; with an
    // empty FileName the lines are appended to RegistryData. Only reads the registry: a key that
    // does not exist gives the header line alone and the answer True. False when the key exists
    // but cannot be read, its subkeys could not be listed (the output then holds the header line
    // only), or the file could not be written. Lines end with CR LF, the last one too.
    bool ExportKey(const std::string& RootName, const std::string& KeyPath, const std::string& FileName,
                   bool includeSubKeys);

    // Replays the text file FileName into the registry. A missing file shows "File "<name>" not
    // found." and answers False. False also when a line cannot be imported: invalid hex digits,
    // a value before any key, hex data continued into the end of the file or into a line that
    // does not continue it, or a registry write that fails stop the import there (what came
    // before stays). A key line that names a bare root or a key that can be neither opened nor
    // created, and a value line without the delimiter, are skipped (the values after such a key
    // line are written nowhere) and the answer is False. The writes are saved once per hive.
    bool ImportFile(const std::string& FileName);

    // As ImportFile, but only keys within `allowedKeys` are written: every other section is
    // skipped with its values, and the answer is then False.
    bool ImportFileRestricted(const std::string& FileName, const std::vector<IORegistryAllowedKey>& allowedKeys);

    // Reads the whole file as ImportFileRestricted would and writes nothing: True when every line
    // would import (no invalid digits, no value before a key, no value line without the
    // delimiter, no bare root or root that cannot be opened, every key within `allowedKeys`), and
    // the import would read every line as written: no line it skips but blanks, the header and
    // ";" comments (a "@" default value, a continuation line without a "\" before it; lines
    // after a plain string value are let through: older files wrote a string's line breaks as
    // they stood, and the rest of such a string has always been dropped), no hex
    // data but bytes of two digits separated by commas, no continuation cut short.
    // A missing file answers False without a message.
    bool CheckFileRestricted(const std::string& FileName, const std::vector<IORegistryAllowedKey>& allowedKeys);

private:
    bool import(const std::string& fileName, const std::vector<IORegistryAllowedKey>* allowed, bool write = true);
};
