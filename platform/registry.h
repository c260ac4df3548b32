// The Windows registry over the hives of a Wine prefix (see docs/architecture.md).
// HKEY_LOCAL_MACHINE is system.reg, HKEY_CURRENT_USER is user.reg, HKEY_CLASSES_ROOT is the
// merged view of HKCU\Software\Classes over HKLM\Software\Classes (writes go to HKLM).
// Kestrune's own keys (HKCU\Software\Kestrune and the agent's Run value) live in a hive of our own.
// Nothing here throws: failures come back as false / nullopt with lastError() set.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig, DynData };

enum RegType : uint32_t {
    REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5, REG_LINK = 6, REG_MULTI_SZ = 7, REG_QWORD = 11,
};

// One value as the program sees it. String types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) hold
// UTF-8 text in `text` (multi-strings separated by '\0', without the closing terminators);
// REG_DWORD holds `dword`; every other type holds raw bytes in `data`.
struct RegValue {
    uint32_t type = REG_NONE;
    std::string text;
    uint32_t dword = 0;
    std::vector<uint8_t> data;
};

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
    void setRoot(RegRoot root);              // closes the open key

    bool openKey(const std::string& path, bool canCreate);
    bool openKeyReadOnly(const std::string& path);
    void closeKey();
    bool hasOpenKey() const { return !current_.empty() || open_; }
    std::string currentPath() const { return current_; }   // without leading '\'

    bool keyExists(const std::string& path) const;          // relative to the open key or from the root
    bool valueExists(const std::string& name) const;
    std::vector<std::string> keyNames() const;              // subkeys, sorted without regard to case
    std::vector<std::string> valueNames() const;            // in file order

    std::optional<RegValue> readValue(const std::string& name) const;
    bool writeValue(const std::string& name, const RegValue& value);

    // Typed access; a missing value or one of another type reads as nullopt.
    std::optional<std::string> readString(const std::string& name) const;      // REG_SZ or REG_EXPAND_SZ
    std::optional<int32_t> readInteger(const std::string& name) const;         // REG_DWORD
    std::optional<bool> readBool(const std::string& name) const;               // REG_DWORD, non-zero is true
    std::optional<std::vector<uint8_t>> readBinary(const std::string& name) const;
    std::optional<double> readDateTime(const std::string& name) const;         // REG_BINARY of 8 bytes
    bool writeString(const std::string& name, const std::string& value);
    bool writeExpandString(const std::string& name, const std::string& value);
    bool writeInteger(const std::string& name, int32_t value);
    bool writeBool(const std::string& name, bool value);
    bool writeBinary(const std::string& name, const std::vector<uint8_t>& value);
    bool writeDateTime(const std::string& name, double value);

    bool deleteValue(const std::string& name);
    bool deleteKey(const std::string& path);                 // with all its subkeys

    const std::string& lastError() const { return error_; }

    static std::string rootName(RegRoot root);               // "HKEY_CURRENT_USER", ...

private:
    RegRoot root_;
    std::string current_;
    bool open_ = false;
    mutable std::string error_;
};

} // namespace plat
