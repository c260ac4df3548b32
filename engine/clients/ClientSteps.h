// Steps that the Outlook and IncrediMail modules share: reading a registry value, exporting
// and importing settings within the keys a backup covered, queueing a client folder, one
// extraction step, and the checks that keep names and folders from a backup file in their place.
#pragma once
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "platform/registry.h"

namespace engine::steps {

// The value `name` of `key` (opened read-only); a missing key or value reads as empty.
std::string ReadRegString(plat::RegRoot root, const std::string& key, const std::string& name);

// Marks the job failed with a text.
void Fail(const std::string& text);

// A name from a backup file used as a folder name or entry prefix: one plain path component.
bool IsSafeComponent(const std::string& s);
// A folder from a backup file: an absolute drive path without "." or ".." parts.
bool IsSafeFolder(const std::string& path);

// The progress label of item row k: the row's name, else the catalogue's name of item k.
std::string ItemLabel(const ClientJob& job, int k);

// Exports a key with RegExporter. A key that exists but cannot be written out fails the job; a
// missing key that cannot be created (a running Wine holds the hive) has nothing to lose.
void ExportKey(const std::string& rootName, const std::string& key, const std::string& file, bool subkeys);

// Queues every entry of `dir` (one level). A folder that is not there fails the job with a
// text when `required`, and is skipped otherwise. Returns whether the folder was queued.
bool QueueClientFolder(const std::string& dir, const std::string& folder, const std::string& base, bool required);

// A key a restored .reg file may write: root by name, key path, and whether its subkeys too.
struct AllowedKey {
    std::string root;
    std::string key;
    bool subkeys = true;
};

// Whether every section of a .reg file names an allowed key (no "." or ".." parts, no value
// before the first section). A file that cannot be read is not within.
bool RegFileStaysWithin(const std::string& winPath, const std::vector<AllowedKey>& allowed);

// Imports a .reg file when it is there, limited to the allowed keys. A file with a section
// outside them is not imported at all and fails the job, as does an import that goes wrong.
void ImportReg(const std::string& winPath, const std::vector<AllowedKey>& allowed);

// One extraction step of named entries into WorkDir; each file expected there is deleted first,
// so a file that did not arrive is never read. Returns whether the step itself went well.
bool ExtractToWork(const ClientJob& job, const std::vector<std::string>& entries);
// One extraction step of named entries into a target folder (ending with '\').
void ExtractEntries(const ClientJob& job, const std::vector<std::string>& entries, const std::string& target);
// One extraction step of every entry under `prefix` into a target folder (ending with '\').
void ExtractPrefix(const ClientJob& job, const std::string& prefix, const std::string& target);

// Whether the infobak.ini just extracted names the client of `code`; fails the job otherwise
// (also after a stop, when nothing trustworthy arrived).
bool BackupIsFor(TClientCode code, const std::string& clientName);

// Line i of a section read by position; a missing line reads as empty.
std::string LineAt(const std::vector<std::string>& lines, size_t i);

} // namespace engine::steps
