/*
 * Shared helpers for file-based clients. They read registry strings, record a failure in the
 * engine state, judge path parts and folders, and pick item labels. They also export and import
 * registry keys and run archive extractions. Every extraction helper opens a list, queues entries,
 * runs the archive once and closes the list, so each call is a pass of its own. BackupIsFor,
 * BackupHasItem and ReadDirList read infobak.ini and directory.ini from the work folder, so those
 * files must have been extracted there first.
 */
#include "engine/clients/FileClientSteps.h"

#include <cctype>
#include <fstream>

#include "components/IORegistry.h"
#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine::filesteps {

// Returns empty both when the key cannot be opened and when the value is missing, so callers
// cannot tell the two apart.
std::string ReadRegString(plat::RegRoot root, const std::string& key, const std::string& name) {
    plat::Registry reg(root);
    if (!reg.openKeyReadOnly(key)) return {};
    return reg.readString(name).value_or("");
}

// Each call replaces the previous error text; the flag stays set.
void Fail(const std::string& text) {
    Engine().OperationFailed = true;
    Engine().LastErrorText = text;
}

bool IsSafeComponent(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (unsigned char c : s)
        if (c < 32 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            return false;
    return true;
}

// The empty string stands for the root itself and counts as safe. One trailing backslash is
// allowed, but "\" alone, a doubled backslash (an empty part) or any ".." part is refused.
bool IsSafeRelative(const std::string& s) {
    if (s.empty()) return true;
    const std::string body = s.back() == '\\' ? s.substr(0, s.size() - 1) : s;
    if (body.empty()) return false;
    for (const std::string& part : plat::split(body, '\\'))
        if (!IsSafeComponent(part)) return false;
    return true;
}

bool IsSafeFolder(const std::string& path) {
    // Only "X:\" paths with a drive letter pass. Empty parts are skipped, so "C:\a\\b" passes,
    // while "C:\a\..\b" or a second ':' does not.
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
        return false;
    for (const std::string& part : plat::split(path.substr(3), '\\')) {
        if (part.empty()) continue;
        if (part == "." || part == ".." || part.find_first_of("/:") != std::string::npos) return false;
    }
    return true;
}

std::string ItemLabel(const ClientJob& job, int k) {
    // The job's own non-empty name wins, then the catalogue name for the client's code; an index
    // outside both gives an empty label.
    if (k >= 0 && k < static_cast<int>(job.Items.size()) && !job.Items[k].Name.empty()) return job.Items[k].Name;
    const auto& items = ClientItems(job.Code);
    return k >= 0 && k < static_cast<int>(items.size()) ? items[k] : std::string();
}

void ExportKey(plat::RegRoot root, const std::string& key, const std::string& file, bool subkeys) {
    const std::string rootName = plat::Registry::rootName(root);
    if (Engine().RegExporter && Engine().RegExporter->ExportKey(rootName, key, file, subkeys)) return;
    plat::Registry reg(root);
    // A missing key with an exporter present counts as nothing to export, not as a failure.
    // Without an exporter, every export fails.
    if (!Engine().RegExporter || reg.keyExists(key)) Fail("Cannot export the registry key " + rootName + key);
}

namespace {

bool keyAllowed(const std::string& root, const std::string& key, const std::vector<AllowedKey>& allowed) {
    for (const std::string& part : plat::split(key, '\\'))
        if (part == "." || part == "..") return false;
    for (const AllowedKey& a : allowed) {
        if (!plat::equalsNoCase(a.root, root)) continue;
        if (plat::equalsNoCase(key, a.key)) return true;
        // The backslash appended to a.key keeps "SOFTWARE\XY" from matching an allowed
        // "SOFTWARE\X".
        if (a.subkeys && plat::startsWithNoCase(key, a.key + "\\")) return true;
    }
    return false;
}

// Whether every section of a .reg file names an allowed key and no value stands before the
// first section. A file that cannot be read is not within.
bool regFileStaysWithin(const std::string& winPath, const std::vector<AllowedKey>& allowed) {
    const auto host = plat::resolvePath(winPath);
    if (!host) return false;
    std::ifstream in(*host, std::ios::binary);
    if (!in) return false;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = plat::trim(line);
        if (t.empty() || t[0] == ';' || t == "REGEDIT4") continue;
        if (t[0] == '[') {
            // A section line must start at column 0 and end with ']'.
            if (line[0] != '[' || t.back() != ']') return false;
            const std::string inner = t.substr(1, t.size() - 2);
            // "[HKEY_CURRENT_USER\Software\X]" splits into root "HKEY_CURRENT_USER" and key
            // "Software\X"; a section with no backslash is refused.
            const size_t slash = inner.find('\\');
            if (slash == std::string::npos) return false;
            std::string key = inner.substr(slash);
            while (!key.empty() && key[0] == '\\') key.erase(0, 1);
            if (!keyAllowed(inner.substr(0, slash), key, allowed)) return false;
            inSection = true;
        } else if (!inSection) {
            return false;
        }
    }
    // A file with no sections, an empty one included, passes.
    return true;
}

} // namespace

void ImportReg(const std::string& winPath, const std::vector<AllowedKey>& allowed) {
    // A backup without this .reg file imports nothing and does not fail.
    if (!plat::fileExists(winPath)) return;
    const std::string name = plat::extractFileName(winPath);
    if (!Engine().RegExporter) {
        Fail("Cannot import " + winPath);
        return;
    }
    if (!regFileStaysWithin(winPath, allowed)) {
        Fail("The registry file " + name + " of the backup holds keys outside its settings; it was not imported.");
        return;
    }
    std::vector<IORegistryAllowedKey> keys;
    for (const AllowedKey& a : allowed) keys.push_back(IORegistryAllowedKey{a.root, a.key, a.subkeys});
    // The restricted import gets the same keys again, after each section has already been checked
    // above.
    if (!Engine().RegExporter->ImportFileRestricted(winPath, keys))
        Fail("The registry file " + name + " of the backup could not be imported.");
}

void ExtractToWork(const ClientJob& job, const std::vector<std::string>& entries) {
    BeginArchiveExtract();
    for (const std::string& entry : entries) {
        // The old work copy is deleted first, so a file left by an earlier step cannot pass for
        // this backup's when the archive lacks the entry.
        plat::deleteFile(WorkFile(plat::extractFileName(entry)));
        QueueEntry(entry, Engine().WorkDir + "\\");
    }
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

void ExtractEntries(const ClientJob& job, const std::vector<std::string>& entries, const std::string& target) {
    BeginArchiveExtract();
    for (const std::string& entry : entries) QueueEntry(entry, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

void ExtractPrefix(const ClientJob& job, const std::string& prefix, const std::string& target, bool nested) {
    if (nested) BeginNestedExtract();
    else BeginArchiveExtract();
    QueueByPrefix(prefix, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

bool BackupIsFor(const ClientJob& job) {
    // An aborted operation returns false without setting a new error text.
    if (Engine().OperationAborted) return false;
    const std::string tag =
        plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile)).readString("Backup", "EmailClient", "");
    // The EmailClient tag must equal the client's tag exactly; an empty tag never matches.
    if (!tag.empty() && tag == ClientTag(job.Code)) return true;
    const ClientInfo* info = FindClient(job.Code);
    Fail(std::string("The backup file holds no ") + (info ? info->name : "such") + " backup.");
    return false;
}

bool BackupHasItem(const std::string& item) {
    // An exact, case-sensitive match against each line value of the Items section.
    for (const std::string& v : ReadSectionLineValues(WorkFile(InfoBakFile), "Items"))
        if (v == item) return true;
    return false;
}

DirList ReadDirList(const std::string& fileName) {
    DirList list;
    const std::string path = WorkFile(fileName);
    list.present = plat::fileExists(path);
    if (!list.present) return list;
    const plat::IniFile ini = plat::IniFile::fromWindowsPath(path);
    const size_t n = ini.sectionLines("Directory").size();
    // Reads Dir1..DirN, where N is the number of lines in the section. A missing key reads as
    // empty, so a section holding only Dir1 and Dir3 gives Dir1's value and then "".
    for (size_t j = 1; j <= n; ++j) list.values.push_back(ini.readString("Directory", "Dir" + std::to_string(j), ""));
    return list;
}

} // namespace engine::filesteps
