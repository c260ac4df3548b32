// A stand-in of the archive library that forwards every call to the real one, except that it
// holds one chosen call until the test lets it go: the program's job stops at a known step, so
// that a second run can be made to work beside it at exactly that moment, without any timing.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace ktest {

// Compiles the forwarding library into `dir` as "libsqx.so", next to a copy of the program
// `program` ("kestrune"), so that the copy loads it. Returns the copy's path, "" on failure.
std::filesystem::path programWithGatedLibrary(const std::filesystem::path& dir, const std::filesystem::path& program);

// One hold: the first creating ("add") or extracting ("extract") call whose name list holds a
// name containing `nameHas` waits until release(). Its environment goes to the program's run.
class LibraryGate {
public:
    LibraryGate(const std::string& op, const std::string& nameHas);
    ~LibraryGate();
    LibraryGate(const LibraryGate&) = delete;
    LibraryGate& operator=(const LibraryGate&) = delete;

    std::vector<std::string> env() const;
    // Whether the held call has been reached (the program now waits in it).
    bool reached() const;
    void release() const;

private:
    std::filesystem::path dir_;
    std::string op_, nameHas_;
};

}  // namespace ktest
