// The Windows registry over the hives of a Wine prefix (see docs/architecture.md).
//
// Where each key lives:
// - HKEY_LOCAL_MACHINE is the prefix's system.reg, HKEY_CURRENT_USER its user.reg.
// - HKEY_CLASSES_ROOT is the merged view of HKCU\Software\Classes over HKLM\Software\Classes:
//   reads look in HKCU first, subkey and value names are the union; writes and deletions go to HKLM.
// - Kestrune's own keys live in its own hive (ownHivePath(), never loaded by Wine): the whole
//   subtree HKCU\Software\Kestrune, and the one value "Wardmere" of
//   HKLM\Software\Microsoft\Windows\CurrentVersion\Run (the Run key's other values stay in
//   system.reg). The keys above them list and find the own hive's keys too; a key on the way to
//   the Run value that exists nowhere is created in the own hive. The user.reg copy of
//   HKCU\Software\Kestrune, if any, is not seen.
// - HKEY_USERS, HKEY_CURRENT_CONFIG and HKEY_DYN_DATA cannot be opened.
// Writes to system.reg and user.reg fail while a wineserver runs for the prefix (it would
// overwrite them); writes to the own hive are always allowed. Every write is locked and atomic.
// Nothing here throws: failures come back as false / nullopt with lastError() set.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace plat {

class Hive;
class HiveBatch;

enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig, DynData };

enum RegType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

// One value as the program sees it. String types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) hold
// UTF-8 text in `text` (multi-strings separated by '\0', without the closing terminators);
// REG_DWORD holds `dword` (a DWORD stored with other than 4 bytes keeps them in `data`); every
// other type holds raw bytes in `data`. A value read back also
// has `data` filled with the bytes as stored (strings as UTF-16LE with their terminator).
struct RegValue {
    uint32_t type = REG_NONE;
    std::string text;
    uint32_t dword = 0;
    std::vector<uint8_t> data;
};

// Whether a value of a string type is clean text: its bytes as stored are exactly the bytes its
// text gives back when written (a terminator, even length, whole UTF-16). Other types are.
bool regStringRoundTrips(const RegValue& value);

// A registry accessor in the manner of the class library's registry class: choose a root,
// open one key (with or without creating it), read and write its values.
// Key paths use '\'; a leading '\' means "from the root", otherwise relative to the open key
// (as the class library does). Names compare without regard to case and keep their spelling.
class Registry {
public:
    explicit Registry(RegRoot root = RegRoot::CurrentUser);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    RegRoot root() const { return root_; }
    void setRoot(RegRoot root);  // closes the open key

    bool openKey(const std::string& path, bool canCreate);  // "with create" of an existing key writes nothing
    bool openKeyReadOnly(const std::string& path);
    // As openKeyReadOnly of an installer's key: the first of installerKeyViews() that exists.
    // A key of HKEY_CLASSES_ROOT found in the machine's 32-bit view leaves the accessor on
    // HKEY_LOCAL_MACHINE.
    bool openKeyReadOnlyAnyView(const std::string& path);
    // "Software\X..." -> "Software\Wow6432Node\X..." (leading '\' kept); "" when `path` is not
    // below Software or already in the 32-bit view.
    static std::string wow64Path(const std::string& path);
    void closeKey();
    bool hasOpenKey() const { return !current_.empty() || open_; }
    std::string currentPath() const { return current_; }  // without leading '\'
    // The open key's path as the registry spells it (each part as its parent lists it), which
    // may differ in letter case from the path it was opened with; without leading '\'.
    std::string spelledPath() const;

    bool keyExists(const std::string& path) const;  // relative to the open key or from the root
    bool valueExists(const std::string& name) const;
    std::vector<std::string> keyNames() const;    // subkeys, sorted without regard to case
    std::vector<std::string> valueNames() const;  // in file order

    std::optional<RegValue> readValue(const std::string& name) const;
    bool writeValue(const std::string& name, const RegValue& value);
    bool writeValue(const std::string& name, RegValue&& value);  // takes the value's memory
    // Writes `bytes` as the data of a value of `type`, as they are: for a string type too, also
    // when they are no clean text (odd length, no terminator, a lone surrogate...).
    bool writeRawValue(const std::string& name, uint32_t type, std::vector<uint8_t> bytes);

    // Typed access; a missing value or one of another type reads as nullopt.
    std::optional<std::string> readString(const std::string& name) const;  // REG_SZ or REG_EXPAND_SZ, up to a NUL
    std::optional<int32_t> readInteger(const std::string& name) const;     // REG_DWORD of 4 bytes
    std::optional<bool> readBool(const std::string& name) const;           // REG_DWORD, non-zero is true
    std::optional<std::vector<uint8_t>> readBinary(const std::string& name) const;  // any type but strings and DWORD
    std::optional<double> readDateTime(const std::string& name) const;  // REG_BINARY of 8 bytes, a little-endian double
    bool writeString(const std::string& name, const std::string& value);
    bool writeExpandString(const std::string& name, const std::string& value);
    bool writeInteger(const std::string& name, int32_t value);
    bool writeBool(const std::string& name, bool value);
    bool writeBinary(const std::string& name, const std::vector<uint8_t>& value);
    bool writeDateTime(const std::string& name, double value);

    bool deleteValue(const std::string& name);
    bool deleteKey(const std::string& path);  // with all its subkeys; false when missing

    // Inside a RegistryBatch: takes the lock of the hive that the open key's values are written
    // to now, and reads it as it is on disk, so that what is read from it until the batch commits
    // is what the batch's writes replace (read, compare and write as one step, with no other
    // process of ours writing in between). Judged as a write: false with lastError() when the
    // hive cannot be written. Outside a batch the lock is released again at once.
    bool holdForChange();

    const std::string& lastError() const { return error_; }

    static std::string rootName(RegRoot root);  // "HKEY_CURRENT_USER", ...

private:
    bool openExisting(const std::string& path, bool canCreate);
    bool writeBytes(const std::string& name, uint32_t type, std::vector<uint8_t> bytes);
    bool writeText(const std::string& name, uint32_t type, const std::string& text);
    bool writeEdit(const std::string& name, const std::function<bool(Hive&, const std::string&)>& edit);
    std::string fullPath(const std::string& path) const;
    const std::string& prefix() const;
    std::filesystem::path prefixPath() const;
    std::filesystem::path ownHivePathCached() const;

    RegRoot root_;
    std::string current_;
    bool open_ = false;
    mutable std::string error_;
    mutable std::string prefix_;
    mutable std::string ownHive_;
};

// ---- Installer keys ----
// In a 64-bit prefix a 32-bit program's installer keys live in the 32-bit view: HKLM
// Software\X under Software\Wow6432Node\X; classes (HKLM Software\Classes\X, HKCR X) under
// Software\Classes\Wow6432Node\X, or in hives that do not link it there, under
// Software\Wow6432Node\Classes\X. Reading an installer's key looks in its own place first,
// then in these.

struct RegKeyPath {
    RegRoot root;
    std::string path;  // from the root, with a leading '\'
};

// The places of an installer's key in the order they are read; other keys have one place.
std::vector<RegKeyPath> installerKeyViews(RegRoot root, const std::string& path);
// The first place of an installer's key that exists.
std::optional<RegKeyPath> findInstallerKey(RegRoot root, const std::string& path);
// A string value of an installer's key, from the first place that holds it.
std::optional<std::string> readInstallerString(RegRoot root, const std::string& path, const std::string& name);
// Whose view a place of a key is: a key below a Wow6432Node key belongs to 32-bit programs.
ProgramView programViewOf(const RegKeyPath& where);
// As readInstallerString, with the view of the place that held the value: its %NAME%
// references are that program's (expandEnvironmentStrings with `view`).
struct InstallerSetting {
    std::string text;
    ProgramView view = ProgramView::Native;
};
std::optional<InstallerSetting> readInstallerSetting(RegRoot root, const std::string& path, const std::string& name);
// The subkeys of an installer's key in all its places, each name once, sorted without regard
// to case.
std::vector<std::string> installerSubkeyNames(RegRoot root, const std::string& path);

// Groups the registry writes made on this thread while it lives: each hive file is written once,
// when the outermost batch commits or is destroyed. Writes inside it still fail at once when a
// hive cannot be changed. A batch opened inside another joins it (plat::HiveBatch): its commit()
// writes nothing and reports the first write made meanwhile that failed; the outermost commit()
// also reports a file it could not write.
class RegistryBatch {
public:
    RegistryBatch();
    ~RegistryBatch();
    RegistryBatch(const RegistryBatch&) = delete;
    RegistryBatch& operator=(const RegistryBatch&) = delete;
    // Takes Wine's hives of the prefix (system.reg, user.reg) for the batch before anything is
    // changed: a job that will change them waits here, once, for another that holds them, and
    // can fail before it has changed anything. False with error() when they cannot be had.
    bool holdWineHives();
    bool commit();
    const std::string& error() const { return error_; }

private:
    std::unique_ptr<HiveBatch> batch_;
    std::string error_;
};

}  // namespace plat
