// Names of the files that ship together in the program folder, kept in one place.
#pragma once
#include <filesystem>
#include <system_error>

#include "platform/product_files.h"

namespace product {

inline constexpr const char* ArchiveLibraryFile = "libsqx.so";  // the archive library
using plat::files::AgentFile;                                   // the scheduling agent
using plat::files::ProgramFile;                                 // the interactive program
inline constexpr const char* HelpFile = "Kestrune Help.chm";

// The folder of the running executable (host path, without trailing separator); empty when it
// cannot be read.
inline std::filesystem::path programFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path();
}

}  // namespace product
