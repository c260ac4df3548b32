#include "engine/clients/steps/RegFiles.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "components/IORegistry.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "engine/RestoreScope.h"
#include "engine/clients/steps/NamesAndFolders.h"
#include "engine/clients/steps/Settings.h"
#include "platform/capped_file.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine::steps {

std::string ReadRegString(plat::RegRoot root, const std::string& key, const std::string& name) {
    return ReadRegSetting(root, key, name).text;
}

plat::InstallerSetting ReadRegSetting(plat::RegRoot root, const std::string& key, const std::string& name) {
    return plat::readInstallerSetting(root, key, name).value_or(plat::InstallerSetting{});
}

StepResult ExportKey(plat::RegRoot root, const std::string& key, const std::string& file, bool subkeys) {
    PollStop();
    const std::string rootName = plat::Registry::rootName(root);
    const std::string path = !key.empty() && key[0] == '\\' ? key : "\\" + key;
    if (!Engine().RegExporter)
        return StepResult::Failed("Cannot export the registry key " + rootName + path);
    if (Engine().RegExporter->ExportKey(rootName, key, file, subkeys))
        return {};
    const std::string& why = Engine().RegExporter->LastError;
    return StepResult::Failed("Cannot export the registry key " + rootName + path + (why.empty() ? "" : ": " + why));
}

std::optional<plat::RegRoot> RootNamed(const std::string& name) {
    for (plat::RegRoot r : {plat::RegRoot::CurrentUser, plat::RegRoot::LocalMachine, plat::RegRoot::ClassesRoot})
        if (plat::equalsNoCase(plat::Registry::rootName(r), name))
            return r;
    return std::nullopt;
}

namespace {

bool keyAllowed(std::string_view root, std::string_view key, const std::vector<AllowedKey>& allowed,
                RegFileRules rules) {
    // The parts are looked at where they stand: a key line may be as long as the file.
    for (size_t from = 0; from <= key.size();) {
        const size_t end = std::min(key.find('\\', from), key.size());
        const std::string_view part = key.substr(from, end - from);
        if (part == "." || part == "..")
            return false;
        from = end + 1;
    }
    for (const AllowedKey& a : allowed) {
        if (rules.rootAnyCase ? !plat::equalsNoCase(a.root, root) : a.root != root)
            continue;
        if (plat::equalsNoCase(key, a.key))
            return true;
        if (a.subkeys && plat::startsWithNoCase(key, a.key + "\\"))
            return true;
    }
    return false;
}

std::vector<IORegistryAllowedKey> ioKeys(const std::vector<AllowedKey>& allowed) {
    std::vector<IORegistryAllowedKey> keys;
    for (const AllowedKey& a : allowed)
        keys.push_back(IORegistryAllowedKey{a.root, a.key, a.subkeys});
    return keys;
}

// Hands every line of a .reg file that starts with "[" to `keyLine` (lines ended as the importer
// ends them); the others are passed over unread, so the file is never held whole. False when the
// file was not read whole.
bool forEachKeyLine(const std::string& winPath, const std::function<void(const std::string& line)>& keyLine) {
    const auto host = plat::resolvePath(winPath);
    if (!host)
        return false;
    plat::CappedLineReader in(*host, RegFileCap, plat::CappedLineReader::Ends::CrOrLf);
    std::string line;
    for (int c = in.peek(); c >= 0; c = in.peek()) {
        if (c != '[') {
            in.skip();
            continue;
        }
        if (!in.next(line))
            break;
        keyLine(line);
    }
    return in.status() == plat::ReadStatus::Ok;
}

}  // namespace

namespace {

bool regFileStaysWithin(const std::string& winPath, const std::vector<AllowedKey>& allowed, RegFileRules rules) {
    PollStop();
    const auto host = plat::resolvePath(winPath);
    if (!host)
        return false;
    // Lines as the importer reads them (a CR, an LF or both end one), within the cap.
    plat::CappedLineReader in(*host, RegFileCap, plat::CappedLineReader::Ends::CrOrLf);
    if (in.status() != plat::ReadStatus::Ok)
        return false;
    std::string line;
    bool inSection = false;
    while (in.next(line)) {
        // Trimmed in place of a copy: a value line may be as long as the file.
        std::string_view t = line;
        while (!t.empty() && static_cast<unsigned char>(t.front()) <= 32)
            t.remove_prefix(1);
        while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32)
            t.remove_suffix(1);
        if (t.empty() || t[0] == ';' || t == "REGEDIT4")
            continue;
        if (t[0] == '[') {
            // The importer reads a key line as it stands: the bracket must be its first character.
            if (line[0] != '[' || t.back() != ']')
                return false;
            const std::string_view inner = t.substr(1, t.size() - 2);
            const size_t slash = inner.find('\\');
            if (slash == std::string::npos)
                return false;
            std::string_view key = inner.substr(slash);
            key.remove_prefix(std::min(key.find_first_not_of('\\'), key.size()));
            if (!keyAllowed(inner.substr(0, slash), key, allowed, rules))
                return false;
            inSection = true;
        } else if (!inSection && (rules.nothingBeforeFirstSection || t[0] == '"')) {
            return false;
        }
    }
    if (in.status() != plat::ReadStatus::Ok)
        return false;
    std::string().swap(line);  // a long line is not held beside the importer's own
    // The whole file, read as the importer reads it: one bad line would leave a half import.
    return Engine().RegExporter && Engine().RegExporter->CheckFileRestricted(winPath, ioKeys(allowed));
}

}  // namespace

bool RegFileStaysWithin(const std::string& winPath, const std::vector<AllowedKey>& allowed, RegFileRules rules) {
    if (regFileStaysWithin(winPath, allowed, rules))
        return true;
    DropWorkFile(winPath);  // a refused file does not stay in the work folder
    return false;
}

bool SettingsMayChange(const JobReport& report) {
    return !report.failed();
}

namespace {

// Notes every key a .reg file holds as a section, as the import reads its key lines, with the
// running restore: what it writes is judged again when the restore ends.
void noteSections(const std::string& winPath) {
    RestoreScope* scope = Engine().Scope;
    if (!scope || !scope->direct())
        return;
    forEachKeyLine(winPath, [&](const std::string& line) {
        const std::string t = plat::trim(line);
        if (t.size() < 2 || t.back() != ']')
            return;
        std::string root, key;
        for (const std::string& part : plat::split(t.substr(1, t.size() - 2), '\\')) {
            if (part.empty())
                continue;
            if (root.empty())
                root = part;
            else
                key += (key.empty() ? "" : "\\") + part;
        }
        if (!key.empty())
            scope->noteImportedKey(root, key);
    });
}

// Imports a file RegFileStaysWithin has passed.
StepResult importChecked(const std::string& winPath, const std::vector<AllowedKey>& allowed) {
    noteSections(winPath);
    if (Engine().RegExporter->ImportFileRestricted(winPath, ioKeys(allowed)))
        return {};
    const std::string& why = Engine().RegExporter->LastError;
    StepResult failed = StepResult::Failed("The registry file " + plat::extractFileName(winPath) +
                                           " of the backup could not be imported" + (why.empty() ? "." : ": " + why));
    DropWorkFile(winPath);
    return failed;
}

}  // namespace

StepResult ImportReg(const JobReport& report, const std::string& winPath, const std::vector<AllowedKey>& allowed,
                     RegFileRules rules) {
    PollStop();
    if (!SettingsMayChange(report) || !plat::fileExists(winPath))
        return {};
    const std::string name = plat::extractFileName(winPath);
    if (!Engine().RegExporter)
        return StepResult::Failed("Cannot import " + winPath);
    if (plat::fileSize(winPath).value_or(0) > RegFileCap) {
        StepResult refused =
            StepResult::Failed("The registry file " + name + " of the backup " +
                               plat::readStatusText(plat::ReadStatus::TooLarge, RegFileCap) + "; it was not imported.");
        DropWorkFile(winPath);
        return refused;
    }
    if (!RegFileStaysWithin(winPath, allowed, rules))
        return StepResult::Failed("The registry file " + name +
                                  " of the backup is damaged or holds keys outside its settings; it was not imported.");
    return importChecked(winPath, allowed);
}

void DropWorkFile(const std::string& winPath) {
    const std::string work = plat::includeTrailingBackslash(Engine().WorkDir);
    if (work.size() > 1 && plat::startsWithNoCase(winPath, work))
        plat::deleteFile(winPath);
}

StepResult ClearKeysOf(const JobReport& report, const std::string& winPath, const std::vector<AllowedKey>& allowed) {
    PollStop();
    if (!SettingsMayChange(report))
        return {};
    // The allowed keys, and those of them the file holds as sections, as "ROOT\key" without
    // regard to case (only these are kept: a file of many keys costs no memory here).
    auto normal = [](std::string_view path) {
        std::string norm;
        norm.reserve(path.size());
        for (size_t from = 0; from <= path.size();) {
            const size_t end = std::min(path.find('\\', from), path.size());
            if (end > from) {
                if (!norm.empty())
                    norm += '\\';
                norm.append(path, from, end - from);
            }
            from = end + 1;
        }
        for (char& c : norm)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return norm;
    };
    std::unordered_set<std::string> wanted, held;
    for (const AllowedKey& a : allowed)
        wanted.insert(normal(a.root + "\\" + a.key));
    const bool whole = forEachKeyLine(winPath, [&](const std::string& line) {
        if (line.size() < 2 || line[0] != '[' || line.back() != ']')
            return;
        std::string norm = normal(std::string_view(line).substr(1, line.size() - 2));
        if (wanted.count(norm))
            held.insert(std::move(norm));
    });
    if (!whole)
        return {};      // nothing is replaced by a file that is not read whole
    StepResult result;  // the first key that could not be cleared; the others still are
    for (const AllowedKey& a : allowed) {
        std::string key;
        for (const std::string& part : plat::split(a.key, '\\'))
            if (!part.empty())
                key += "\\" + part;
        if (!held.count(plat::upperAscii(a.root + key)))
            continue;
        const std::optional<plat::RegRoot> root = RootNamed(a.root);
        if (!root)
            continue;
        plat::Registry reg(*root);
        if (!reg.openKeyReadOnly(key))
            continue;  // nothing there to replace
        bool ok = true;
        if (a.subkeys) {
            ok = reg.deleteKey(key);
        } else if (reg.openKey(key, false)) {
            // One save for all the values, not one per value.
            plat::RegistryBatch batch;
            for (const std::string& v : reg.valueNames())
                ok = reg.deleteValue(v) && ok;
            if (!batch.commit() && ok) {
                result.add(
                    StepResult::Failed("Cannot replace the registry key " + a.root + key + ": " + batch.error()));
                continue;
            }
        }
        if (!ok)
            result.add(StepResult::Failed("Cannot replace the registry key " + a.root + key + ": " + reg.lastError()));
    }
    return result;
}

StepResult ReplaceKeys(const JobReport& report, const std::string& winPath, const std::vector<AllowedKey>& cleared,
                       const std::vector<AllowedKey>& allowed, RegFileRules rules) {
    PollStop();
    if (!SettingsMayChange(report) || !plat::fileExists(winPath))
        return {};
    if (!Engine().RegExporter)
        return StepResult::Failed("Cannot import " + winPath);
    // Nothing is cleared for a file that would not import whole.
    if (!RegFileStaysWithin(winPath, allowed, rules))
        return StepResult::Failed("The registry file " + plat::extractFileName(winPath) +
                                  " of the backup is damaged or holds keys outside its settings; it was not imported.");
    StopHeld oneStep;
    StepResult result = ClearKeysOf(report, winPath, cleared);
    // The windows are served between the two halves as anywhere else; a stop they bring waits.
    Ui().processEvents();
    // Imported even when a key could not be cleared: the file's values still come back.
    return result.add(importChecked(winPath, allowed));
}

}  // namespace engine::steps
