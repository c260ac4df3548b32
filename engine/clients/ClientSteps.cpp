#include "engine/clients/ClientSteps.h"

#include <cctype>
#include <fstream>

#include "components/IORegistry.h"
#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine::steps {

std::string ReadRegString(plat::RegRoot root, const std::string& key, const std::string& name) {
    plat::Registry reg(root);
    if (!reg.openKeyReadOnly(key)) return {};
    return reg.readString(name).value_or("");
}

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

bool IsSafeFolder(const std::string& path) {
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
        return false;
    for (const std::string& part : plat::split(path, '\\'))
        if (part == "." || part == ".." || part.find('/') != std::string::npos) return false;
    return true;
}

std::string ItemLabel(const ClientJob& job, int k) {
    if (k >= 0 && k < static_cast<int>(job.Items.size()) && !job.Items[k].Name.empty()) return job.Items[k].Name;
    const auto& items = ClientItems(job.Code);
    return k >= 0 && k < static_cast<int>(items.size()) ? items[k] : std::string();
}

void ExportKey(const std::string& rootName, const std::string& key, const std::string& file, bool subkeys) {
    if (Engine().RegExporter && Engine().RegExporter->ExportKey(rootName, key, file, subkeys)) return;
    plat::Registry reg(rootName == "HKEY_LOCAL_MACHINE" ? plat::RegRoot::LocalMachine : plat::RegRoot::CurrentUser);
    const std::string path = !key.empty() && key[0] == '\\' ? key : "\\" + key;
    if (!Engine().RegExporter || reg.keyExists(path)) Fail("Cannot export the registry key " + rootName + path);
}

bool QueueClientFolder(const std::string& dir, const std::string& folder, const std::string& base, bool required) {
    if (!IsSafeFolder(dir) || !plat::directoryExists(dir)) {
        if (required) Fail("The folder " + dir + " does not exist.");
        return false;
    }
    QueueFolderFiles(dir, folder, base, "*");
    return true;
}

namespace {

bool keyAllowed(const std::string& root, const std::string& key, const std::vector<AllowedKey>& allowed) {
    for (const std::string& part : plat::split(key, '\\'))
        if (part == "." || part == "..") return false;
    for (const AllowedKey& a : allowed) {
        if (a.root != root) continue;
        if (plat::equalsNoCase(key, a.key)) return true;
        if (a.subkeys && plat::startsWithNoCase(key, a.key + "\\")) return true;
    }
    return false;
}

} // namespace

bool RegFileStaysWithin(const std::string& winPath, const std::vector<AllowedKey>& allowed) {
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
            // The importer reads a key line as it stands: the bracket must be its first character.
            if (line[0] != '[' || t.back() != ']') return false;
            const std::string inner = t.substr(1, t.size() - 2);
            const size_t slash = inner.find('\\');
            if (slash == std::string::npos) return false;
            std::string key = inner.substr(slash);
            while (!key.empty() && key[0] == '\\') key.erase(0, 1);
            if (!keyAllowed(inner.substr(0, slash), key, allowed)) return false;
            inSection = true;
        } else if (t[0] == '"' && !inSection) {
            return false;
        }
    }
    return true;
}

void ImportReg(const std::string& winPath, const std::vector<AllowedKey>& allowed) {
    if (!plat::fileExists(winPath)) return;
    const std::string name = plat::extractFileName(winPath);
    if (!Engine().RegExporter) {
        Fail("Cannot import " + winPath);
        return;
    }
    if (!RegFileStaysWithin(winPath, allowed)) {
        Fail("The registry file " + name + " of the backup holds keys outside its settings; it was not imported.");
        return;
    }
    std::vector<IORegistryAllowedKey> keys;
    for (const AllowedKey& a : allowed) keys.push_back(IORegistryAllowedKey{a.root, a.key, a.subkeys});
    if (!Engine().RegExporter->ImportFileRestricted(winPath, keys))
        Fail("The registry file " + name + " of the backup could not be imported.");
}

bool ExtractToWork(const ClientJob& job, const std::vector<std::string>& entries) {
    EngineState& e = Engine();
    const bool failedBefore = e.OperationFailed;
    e.OperationFailed = false;
    BeginArchiveExtract();
    for (const std::string& entry : entries) {
        plat::deleteFile(WorkFile(plat::extractFileName(entry)));
        QueueEntry(entry, e.WorkDir + "\\");
    }
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
    const bool ok = !e.OperationFailed && !e.OperationAborted;
    e.OperationFailed = e.OperationFailed || failedBefore;
    return ok;
}

void ExtractEntries(const ClientJob& job, const std::vector<std::string>& entries, const std::string& target) {
    BeginArchiveExtract();
    for (const std::string& entry : entries) QueueEntry(entry, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

void ExtractPrefix(const ClientJob& job, const std::string& prefix, const std::string& target) {
    BeginArchiveExtract();
    QueueByPrefix(prefix, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

bool BackupIsFor(TClientCode code, const std::string& clientName) {
    if (Engine().OperationAborted) return false;
    const std::string tag =
        plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile)).readString("Backup", "EmailClient", "");
    if (!tag.empty() && tag == ClientTag(code)) return true;
    Fail("The backup file holds no " + clientName + " backup.");
    return false;
}

std::string LineAt(const std::vector<std::string>& lines, size_t i) {
    return i < lines.size() ? lines[i] : std::string();
}

} // namespace engine::steps
