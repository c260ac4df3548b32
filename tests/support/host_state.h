// What a test writes into a prefix and reads back from it: host files, the files below a
// folder, and registry keys and values as comparable text.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace ktest {

std::string readHostFile(const std::filesystem::path& p);
// Writes a file, making its folders first.
void writeHostFile(const std::filesystem::path& p, const std::string& content);

// Writes each file (relative path, content) below a host folder.
void writeFilesBelow(const std::filesystem::path& dir, const std::map<std::string, std::string>& files);

// Relative paths ('/') and contents of every file below a host folder; none when it is missing.
std::map<std::string, std::string> filesBelow(const std::filesystem::path& dir);
// Every file (its size and a hash of its content), folder and link below a host folder, by
// relative path ('/'), leaving out the subtrees of `skip` (host paths); none when it is missing.
using HostTree = std::map<std::string, std::string>;
HostTree treeBelow(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& skip = {});
// What changed from one tree to the other, one line a path ("+ made", "- gone", "~ changed");
// empty when nothing did.
std::string treeChanges(const HostTree& before, const HostTree& after);
// The same files with their relative paths in lower case.
std::map<std::string, std::string> lowerNames(const std::map<std::string, std::string>& files);

// Every key and value below a key, as comparable text ("key" -> "<key>", "key|value" -> type
// and data). An expandable string counts as a plain one: the .reg text form brings it back so.
using RegDump = std::map<std::string, std::string>;
void dumpRegKey(plat::RegRoot root, const std::string& key, RegDump& out);
RegDump regDump(plat::RegRoot root, const std::string& key);

// A string value; "<no key>" or "<no value>" when it is missing.
std::string regText(plat::RegRoot root, const std::string& key, const std::string& name);
// Whether the key opens and holds the value.
bool regValueExists(plat::RegRoot root, const std::string& key, const std::string& name);

}  // namespace ktest
