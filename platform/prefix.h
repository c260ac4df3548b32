// Which Wine prefix the program works on, and the default prefix it creates when none exists.
#pragma once
#include <filesystem>
#include <string>

namespace plat {

// WINEPREFIX when set and not empty; else ~/.wine when it exists; else Kestrune's own default
// prefix under ${XDG_DATA_HOME:-~/.local/share}/kestrune/prefix (created on first use, which the
// creating process says once on stderr).
std::filesystem::path prefixDir();

// Creates the minimal skeleton of a prefix at `dir` when it is missing (hives with the Shell
// Folders values and Environment TEMP, dosdevices/c: -> ../drive_c, drive_c/windows, the user's
// folders). Returns false with `error` set when it cannot. `created` tells whether this call
// made the prefix (put its system.reg in place).
bool ensurePrefixSkeleton(const std::filesystem::path& dir, std::string* error = nullptr, bool* created = nullptr);

// The prefix chosen when WINEPREFIX is not set, for a user with this home folder and
// XDG_DATA_HOME (may be empty): ~/.wine when it exists, else Kestrune's own default prefix.
// Creates nothing.
std::filesystem::path defaultPrefixFor(const std::filesystem::path& home, const std::string& xdgDataHome);

// The hive file of Kestrune's own keys inside the prefix.
std::filesystem::path ownHivePath();

// The Windows user name used inside the prefix (the login name).
std::string prefixUserName();

}  // namespace plat
