// Names of the files that ship together in the program folder, kept in one place.
#pragma once
#include <filesystem>
#include <system_error>

namespace product {

inline constexpr const char* ArchiveLibraryFile = "libsqx.so";   // the archive library
inline constexpr const char* ProgramFile = "kestrune";           // the interactive program
inline constexpr const char* AgentFile = "wardmere";             // the scheduling agent
inline constexpr const char* HelpFile = "Kestrune Help.chm";

// The folder of the running executable (host path, without trailing separator); empty when it
// cannot be read.
inline std::filesystem::path programFolder()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path();
}

} // namespace product
