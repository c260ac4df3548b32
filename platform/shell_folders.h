// The user's special folders as Windows keeps them in the registry (Documents, AppData,
// Favorites, ...): the one place that spells their keys.
#pragma once
#include <string>

#include "platform/registry.h"

namespace plat {

// Paths as written by Windows ("C:\users\ann\Documents"); "User Shell Folders" may hold
// %variables%.
inline constexpr const char* kShellFoldersKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr const char* kUserShellFoldersKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The folder `name` ("AppData", "Personal", "Favorites"...) under `root`'s Shell Folders key;
// empty when the key or the value is missing or not a string.
std::string shellFolder(const std::string& name, RegRoot root = RegRoot::CurrentUser);

}  // namespace plat
