// The one reading step for every file the program reads for its own logic: control files,
// settings files, profile lists and registry text. A file larger than its cap is refused before
// anything of it is read (its size is looked at first), and no more than cap + 1 bytes are ever
// read, so a file that grows while it is read is refused as well. Readers of whole files and of
// one line at a time share it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace plat {

// The cap of settings and control files, profile lists and the like: far above any real one.
inline constexpr uint64_t SettingsFileCap = 16ull * 1024 * 1024;
// The cap of registry text (".reg" files): a mail client's exported settings take kilobytes to a
// few megabytes. It bounds what one file of a backup may add to Wine's registry.
inline constexpr uint64_t RegTextCap = 16ull * 1024 * 1024;

enum class ReadStatus {
    Ok,
    Missing,     // no such file (or no regular file)
    TooLarge,    // larger than its cap: nothing of it was read
    Unreadable,  // it could not be opened or read
};

// Why a file was not read, as a short text ("is larger than 16 MB", "cannot be read").
std::string readStatusText(ReadStatus status, uint64_t cap);

// The whole file into `text` (cleared first). Anything but Ok leaves `text` empty.
ReadStatus readCappedFile(const std::filesystem::path& file, uint64_t cap, std::string& text);

// A file read piece by piece within its cap.
class CappedFile {
public:
    CappedFile(const std::filesystem::path& file, uint64_t cap);
    ~CappedFile();
    CappedFile(const CappedFile&) = delete;
    CappedFile& operator=(const CappedFile&) = delete;

    // Ok while the file has been read within its cap without an error.
    ReadStatus status() const { return status_; }
    // The size the file had when it was opened.
    uint64_t size() const { return size_; }
    // Up to `n` bytes into `buf`; 0 at the end of the file and after any failure.
    size_t read(char* buf, size_t n);

private:
    int fd_ = -1;
    uint64_t cap_ = 0, size_ = 0, got_ = 0;
    ReadStatus status_ = ReadStatus::Ok;
};

// The lines of a file, one at a time, within its cap; only the line in hand is held.
class CappedLineReader {
public:
    enum class Ends {
        Lf,      // a line ends at LF; a CR before it is dropped
        CrOrLf,  // a line ends at CR, LF or CR LF (as registry text is read)
    };
    CappedLineReader(const std::filesystem::path& file, uint64_t cap, Ends ends = Ends::Lf);

    ReadStatus status() const { return file_.status(); }
    uint64_t size() const { return file_.size(); }
    // The next line without its end into `line`; false at the end of the file or after a failure
    // (status() then says which).
    bool next(std::string& line);
    // The first character of the next line without reading it; -1 at the end of the file.
    int peek();
    // Passes over the next line without keeping it; false at the end of the file.
    bool skip();

private:
    bool fill();

    CappedFile file_;
    Ends ends_;
    std::string buf_;
    size_t pos_ = 0, len_ = 0;
    uint64_t left_ = 0;  // bytes of the file not yet in the buffer
    bool end_ = false;
};

}  // namespace plat
