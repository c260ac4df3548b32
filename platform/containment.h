// Where a host path really leads, and whether it stays inside a folder. Paths named by outside
// input (a backup file) are judged here: on the path the kernel reaches, with every link
// followed, never on the text.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace plat {

// The path the kernel reaches when a file is created at `host`: every link followed (a dangling
// one too, to where it points), ".." taken after the link before it, parts that do not exist yet
// appended as given. nullopt for a relative path or a loop of links.
std::optional<std::filesystem::path> followedPath(const std::filesystem::path& host);
// The same for `rest` (relative) below `base`, a path that followedPath already gave.
std::optional<std::filesystem::path> followedPath(const std::filesystem::path& base, const std::filesystem::path& rest);
// followedPath of a Windows path resolved in the current prefix.
std::optional<std::filesystem::path> followedWinPath(const std::string& winPath);

// Whether `path` is `folder` or lies below it, part by part (both as followedPath gives them).
bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace plat
