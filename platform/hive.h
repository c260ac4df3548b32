// Registry hive files in Wine's text form ("WINE REGISTRY Version 2").
//
// A `Hive` is one parsed file. It keeps every line it read: lines it does not understand (a
// broken value, an unknown value form, a key line that does not parse) stay where they were, and
// values that are not changed keep their exact text, so a rewrite changes only what was changed.
// New and changed values are written as Wine writes them. Key and value names compare without
// regard to (ASCII) case and keep their spelling; subkeys enumerate sorted without regard to
// case, values in file order with new ones appended.
//
// Files are reached through readHive()/changeHive(): parsed hives are cached by file identity
// (device, inode, size, modification time), so an unchanged file is never parsed twice. A change
// takes an advisory lock shared by our processes ("<hive>.lock"), re-reads the file when it
// changed on disk, and replaces it atomically (temporary file, fsync, rename). A change that
// cannot be made leaves the file exactly as it was and reports why. Temporary files that a killed
// writer left beside the hive (".<hive>.tmp-XXXXXX") are removed by the next one that takes the
// lock: every writer holds it while its temporary file exists.
//
// The rooms behind this door: hive_text.* (Wine's text codec and value lines), hive.cpp (the
// hive in memory), hive_files.cpp (files, cache, locks, batches), wine_server.* (whether Wine
// runs for a prefix).
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hive_text.h"
#include "platform/wine_server.h"

namespace plat {

// A value as stored: registry type and raw bytes (strings as UTF-16LE with their terminator).
struct HiveValue {
    std::string name;  // UTF-8; "" is the default value
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

class Hive {
public:
    Hive();                           // empty; written with Wine's header line
    explicit Hive(std::string text);  // parses (keeps the text); never fails (see brokenLines())
    ~Hive();
    Hive(Hive&&) noexcept;
    Hive& operator=(Hive&&) noexcept;
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    // The whole file text: lines kept as read, changed keys rewritten, new keys at the end.
    // A text that did not start with Wine's header line gets it put in front.
    std::string text() const;
    // The same text in pieces, in order, so that a large hive is never held whole a second time.
    void write(const std::function<void(std::string_view)>& put) const;

    // The first line that an empty hive writes after the header (";; All keys relative to ...").
    void setRelativeTo(std::string_view registryPath);

    // Key paths are '\' separated and taken from the hive's root; empty parts are ignored and
    // "" is the root itself. A key exists when it has a section or a subkey that has one.
    bool keyExists(std::string_view path) const;
    std::vector<std::string> subkeyNames(std::string_view path) const;
    std::vector<std::string> valueNames(std::string_view path) const;
    std::optional<HiveValue> value(std::string_view path, std::string_view name) const;
    // Whether the value exists; its type, and for a string type (1, 2, 7) its text as
    // decodeRegString() gives it, read without the value's bytes (a long string is held once).
    bool stringValue(std::string_view path, std::string_view name, uint32_t& type, std::string& text) const;

    // Changes. Each returns whether the hive changed; a changed key gets a new time stamp.
    bool createKey(std::string_view path);                       // false when it existed
    bool setValue(std::string_view path, std::string_view name,  // creates the key
                  uint32_t type, std::vector<uint8_t> data);     // false when equal already
    // As setValue() of encodeRegString(type, text) for a string type (1, 2, 7), without making
    // those bytes: a long string is held as its text and its line only.
    bool setString(std::string_view path, std::string_view name, uint32_t type, std::string_view text);
    bool deleteValue(std::string_view path, std::string_view name);
    bool deleteKey(std::string_view path);  // with every subkey

    size_t keyCount() const;     // key sections (for tests and diagnostics)
    size_t brokenLines() const;  // lines that were kept without being understood

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

// ---- Files ----

// Runs `fn` on the parsed hive of `file`; a missing file reads as an empty hive. False (with
// `error`) only when the file exists but cannot be read.
bool readHive(const std::filesystem::path& file, const std::function<void(const Hive&)>& fn,
              std::string* error = nullptr);

enum class HiveEdit { Unchanged, Changed, Failed };

// Changes the hive of `file` under the lock: `fn` edits the hive and says whether it changed it
// (Failed: nothing is written, the change is dropped). The file is written only when changed.
// Refused, with the file left as it was, when the file is read-only, when a wineserver runs for
// the prefix that holds a Wine hive (system.reg, user.reg, userdef.reg), or when the lock cannot
// be had. While another process holds the lock, the change waits for it up to 10 s and says so
// on standard error; inside a HiveBatch that wait is spent once for the whole batch, and a file
// whose lock could not be had stays refused for the rest of it. Inside a HiveBatch the file is
// written when the outermost batch commits.
bool changeHive(const std::filesystem::path& file, const std::function<HiveEdit(Hive&)>& fn,
                std::string* error = nullptr);

// Groups changes: each hive touched is locked and judged (read-only, Wine running) at its first
// change and written once, when the outermost batch commits (or is destroyed uncommitted); it is
// judged again, and must not have been changed on disk by another program, right before it is
// written. Reads in the process see the batch's changes. A batch opened while another is open on
// the thread joins it: its commit() writes nothing and reports the first change made while it
// was open that failed. The outermost commit() reports that, or the first file it could not
// write; a file that cannot be written keeps none of the batch's changes.
class HiveBatch {
public:
    HiveBatch();
    ~HiveBatch();
    HiveBatch(const HiveBatch&) = delete;
    HiveBatch& operator=(const HiveBatch&) = delete;
    // Takes `file` into the batch now, before anything is changed: locked (waiting for another
    // process as a change would) and judged at its first change. False (noted as the batch's
    // failure) when the lock cannot be had.
    bool hold(const std::filesystem::path& file, std::string* error = nullptr);
    bool commit(std::string* error = nullptr);

private:
    bool owner_ = false;
    bool open_ = true;
};

// Drops every cached hive but those holding an open batch's changes (tests; the cache is
// otherwise kept for the process).
void clearHiveCache();
// How long a change waits for a hive that another process holds (10 s; tests shorten it).
void setHiveLockWait(std::chrono::milliseconds wait);
// How many times a file has been parsed by readHive()/changeHive() (tests, benchmarks).
uint64_t hiveParseCount();

}  // namespace plat
