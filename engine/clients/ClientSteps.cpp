/*
 * Holds the shared steps the client backup and restore routines are built from. It checks names
 * and folders from a backup (IsSafeComponent, IsSafeFolder, FolderContained) and judges path
 * settings against the restore scope, keeping, relocating or dropping each one. It imports .reg
 * files only after RegFileStaysWithin has passed every key line and the exporter's own check. It
 * also drives extraction through the archive queue and reads or rewrites text files under a size
 * cap. The state it shares lives in Engine() (OperationFailed, OperationAborted, WorkDir,
 * RegExporter, Scope) and Queue(). A restore begins with StartRestore, and once OperationFailed is
 * set, SettingsMayChange stops every later registry change.
 */
#include "engine/clients/ClientSteps.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

#include "components/IORegistry.h"
#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "engine/RestoreScope.h"
#include "engine/clients/ValueTexts.h"
#include "platform/capped_file.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine::steps {

// The text is empty when the setting is absent, because ReadRegSetting then falls back to a
// default InstallerSetting.
std::string ReadRegString(plat::RegRoot root, const std::string& key, const std::string& name) {
    return ReadRegSetting(root, key, name).text;
}

plat::InstallerSetting ReadRegSetting(plat::RegRoot root, const std::string& key, const std::string& name) {
    return plat::readInstallerSetting(root, key, name).value_or(plat::InstallerSetting{});
}

// Fail only forwards to FailJob; each caller here returns or carries on by itself after calling
// it.
void Fail(const std::string& text) {
    FailJob(text);
}

// A single name between backslashes. It refuses an empty name, "." and "..", control characters
// and the characters Windows forbids in names: "a.txt" passes, while "a/b" and "c:" fail. Trailing
// spaces and dots are allowed here; StoredFolderName handles those.
bool IsSafeComponent(const std::string& s) {
    if (s.empty() || s == "." || s == "..")
        return false;
    for (unsigned char c : s)
        if (c < 32 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|')
            return false;
    return true;
}

// Every backslash-separated part must pass IsSafeComponent, so an empty part fails wherever
// plat::split yields one.
bool IsSafeRelative(const std::string& s) {
    if (s.empty())
        return false;
    for (const std::string& part : plat::split(s, '\\'))
        if (!IsSafeComponent(part))
            return false;
    return true;
}

// An empty folder (the top of the backup) is accepted. One trailing backslash is dropped before
// the check, so "Mail\" is judged as "Mail".
bool IsSafeListedFolder(const std::string& s) {
    if (s.empty())
        return true;
    return IsSafeRelative(s.back() == '\\' ? s.substr(0, s.size() - 1) : s);
}

// Needs a drive letter, a colon and a backslash. After "C:\", no part may be "." or "..", or hold
// '/' or ':'. Empty parts are allowed, so the trailing backslash that FolderContained adds does no
// harm.
bool IsSafeFolder(const std::string& path) {
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
        return false;
    for (const std::string& part : plat::split(path.substr(3), '\\'))
        if (part == "." || part == ".." || part.find_first_of("/:") != std::string::npos)
            return false;
    return true;
}

// The backslash is added first, so a bare "C:" becomes "C:\" and passes the form check;
// FolderInRestoreScope then has the last word.
bool FolderContained(const std::string& folder) {
    return IsSafeFolder(plat::includeTrailingBackslash(folder)) && FolderInRestoreScope(folder);
}

// The backup's own folder is tried first, then the fallback, and each must be contained. When
// neither is, the message names the backup's folder, or the fallback when the backup gave none,
// and the result is empty.
std::optional<std::string> RestoreFolder(const std::string& fromBackup, const std::string& fallback,
                                         const std::string& what) {
    if (!fromBackup.empty() && FolderContained(fromBackup))
        return fromBackup;
    if (!fallback.empty() && FolderContained(fallback))
        return fallback;
    Fail("The backup file names a folder outside this Windows setup for " + what +
         ", and there is no folder of its own to put it in: " + (fromBackup.empty() ? fallback : fromBackup));
    return std::nullopt;
}

// A name that passes IsSafeComponent, with no leading or trailing space and no trailing dot, comes
// back unchanged, '%' included. Otherwise each forbidden character, control character, '%' and end
// blank becomes %XX in uppercase hex: "Inbox." becomes "Inbox%2E" and " a b " becomes "%20a b%20".
std::string StoredFolderName(const std::string& name) {
    // An end blank is a space at either end or a dot at the very end.
    const auto endBlank = [&](size_t i) {
        return (name[i] == ' ' && (i == 0 || i + 1 == name.size())) || (name[i] == '.' && i + 1 == name.size());
    };
    bool plain = IsSafeComponent(name);
    for (size_t i = 0; plain && i < name.size(); ++i)
        plain = !endBlank(i);
    if (plain)
        return name;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 32 || std::string_view("\\/:*?\"<>|%").find(static_cast<char>(c)) != std::string_view::npos ||
            endBlank(i)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // The output is empty only for an empty name, so the stored name is never empty.
    return out.empty() ? "%00" : out;
}

namespace {

// The folder `up` levels above the file `path` names (with its trailing backslash; 0: the path
// itself); empty when the path has fewer parts.
std::string folderAbove(const std::string& path, int up) {
    // For "C:\a\b.ini": up 1 finds the backslash at index 4 and gives "C:\a\", up 2 gives "C:\",
    // and up 3 finds none and gives empty.
    size_t end = path.size();
    for (int i = 0; i < up; ++i) {
        if (end == 0)
            return {};
        end = path.rfind('\\', end - 1);
        if (end == std::string::npos)
            return {};
    }
    return path.substr(0, end + 1);
}

}  // namespace

namespace {

// Either slash may follow the colon, so "C:/x" counts as a drive path here.
bool namesDrivePath(const std::string& v) {
    return v.size() >= 3 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':' &&
           (v[2] == '\\' || v[2] == '/');
}

}  // namespace

// A letter and a colon count unless a digit follows them: "C:" and "C:x" count, "a:1" does not. A
// leading backslash or "//" also counts, but a single leading "/" does not.
bool NamesAnyPath(const std::string& v) {
    if (v.size() >= 2 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':')
        return v.size() == 2 || !std::isdigit(static_cast<unsigned char>(v[2]));
    return v.starts_with('\\') || v.starts_with("//");
}

// Only drive-letter paths can be in scope. The folder up levels above must be contained, and when
// up is above 0 the named file may not be a program file; with up 0 the whole path is judged as a
// folder.
bool PathSettingInScope(const std::string& v, int up) {
    if (!namesDrivePath(v))
        return false;
    const std::string folder = folderAbove(v, up);
    return !folder.empty() && FolderContained(folder) && (up == 0 || !IsProgramFileName(plat::extractFileName(v)));
}

// Strips control characters, space, DEL and both kinds of quote from both ends: "  \"C:\x\" "
// gives "C:\x".
std::string PathCore(const std::string& text) {
    const auto junk = [](unsigned char c) { return c <= 0x20 || c == 0x7F || c == '"' || c == '\''; };
    size_t from = 0, to = text.size();
    while (from < to && junk(static_cast<unsigned char>(text[from])))
        ++from;
    while (to > from && junk(static_cast<unsigned char>(text[to - 1])))
        --to;
    return text.substr(from, to - from);
}

// An empty verdict keeps the text. That happens when it names no path (unless anyForm is set), or
// when it is already bare and in scope. A quoted or padded path is always relocated, even when in
// scope, because its core differs from the text. The relocated core replaces it only when it lands
// in scope; otherwise the value goes.
TextVerdict JudgePathText(const std::string& text, int up,
                          const std::function<std::string(const std::string& core)>& relocate, bool anyForm) {
    const std::string core = PathCore(text);
    if ((!anyForm && !NamesAnyPath(core)) || (core == text && PathSettingInScope(text, up)))
        return {};
    const std::string now = relocate(core);
    if (PathSettingInScope(now, up))
        return {TextVerdict::Replace, now};
    return {TextVerdict::Drop, {}};
}

namespace {

// KeepImportedPathsInScope of the values of one key (all, or `valueName`), its subkeys left alone.
void keepValuesInScope(plat::Registry& reg, const std::string& key, int up,
                       const std::function<std::string(const std::string& value)>& relocate,
                       const std::optional<std::string>& valueName) {
    // With valueName set, only that value is judged; otherwise every value of the key is.
    for (const std::string& name : valueName ? std::vector<std::string>{*valueName} : reg.valueNames()) {
        std::optional<plat::RegValue> v = reg.readValue(name);
        if (!v)
            continue;
        // Every text of the value as the client reads it; a replaced one keeps the value's form.
        const ValueOutcome outcome =
            JudgeValueTexts(name, *v, [&](const std::string& text) { return JudgePathText(text, up, relocate); });
        // Only a Changed value is written back. Any other outcome, or a failed write, deletes the
        // value, and the job fails only when that delete fails too.
        if (outcome == ValueOutcome::Unchanged)
            continue;
        const bool written = outcome == ValueOutcome::Changed && reg.writeValue(name, std::move(*v));
        if (!written && !reg.deleteValue(name))
            Fail("Cannot write the registry key " + key);
    }
}

}  // namespace

// A key that will not open is left alone. With valueName set, only that value of this key is
// judged; otherwise each subkey is walked depth first with no value name, so the whole tree is
// judged.
void KeepImportedPathsInScope(plat::RegRoot root, const std::string& key, int up,
                              const std::function<std::string(const std::string& value)>& relocate,
                              const std::optional<std::string>& valueName) {
    plat::Registry reg(root);
    if (!reg.openKey(key, false))
        return;
    keepValuesInScope(reg, key, up, relocate, valueName);
    if (valueName)
        return;
    for (const std::string& sub : reg.keyNames())
        KeepImportedPathsInScope(root, plat::includeTrailingBackslash(key) + sub, up, relocate);
}

// Each check is wrapped on its own, so one that throws fails the job but does not skip the checks
// after it.
AfterImports::~AfterImports() {
    // Leaving a routine, maybe by a stop: the checks run whole, and a stop that comes meanwhile
    // ends the job after them.
    StopHeld whole;
    for (const std::function<void()>& check : checks_) {
        try {
            check();
        } catch (const std::exception& e) {
            FailJob(e.what());  // the other checks still run
        }
    }
}

// Fails the job with the offending name when it is not one safe name component.
bool CheckNameFromBackup(const std::string& name, const std::string& what) {
    if (IsSafeComponent(name))
        return true;
    Fail("The backup file names " + what + " that cannot be restored: " + name);
    return false;
}

// Keeps the order of the first IdentityCount identities, taking only the ticked ones.
std::vector<std::string> TickedIdentities(const ClientJob& job) {
    std::vector<std::string> names;
    for (int i = 0; i < job.IdentityCount; ++i)
        if (job.identityTicked(i))
            names.push_back(job.Identities[static_cast<size_t>(i)].Name);
    return names;
}

// The job's own item name wins. Otherwise the client's default list gives the label, and an index
// outside both gives empty text.
std::string ItemLabel(const ClientJob& job, int k) {
    if (k >= 0 && k < static_cast<int>(job.Items.size()) && !job.Items[k].Name.empty())
        return job.Items[k].Name;
    const auto& items = ClientItems(job.Code);
    return k >= 0 && k < static_cast<int>(items.size()) ? items[k] : std::string();
}

// The path shown in messages always starts with a backslash, but the exporter gets the key
// unchanged. Its LastError is added to the message only when it is not empty.
void ExportKey(plat::RegRoot root, const std::string& key, const std::string& file, bool subkeys) {
    PollStop();
    const std::string rootName = plat::Registry::rootName(root);
    const std::string path = !key.empty() && key[0] == '\\' ? key : "\\" + key;
    if (!Engine().RegExporter) {
        Fail("Cannot export the registry key " + rootName + path);
        return;
    }
    if (Engine().RegExporter->ExportKey(rootName, key, file, subkeys))
        return;
    const std::string& why = Engine().RegExporter->LastError;
    Fail("Cannot export the registry key " + rootName + path + (why.empty() ? "" : ": " + why));
}

// A missing folder fails the job only when required. The return value tells whether anything was
// queued, and the "*" pattern queues every file.
bool QueueExistingFolder(const std::string& dir, const std::string& folder, const std::string& base, bool required) {
    PollStop();
    if (!plat::directoryExists(dir)) {
        if (required)
            Fail("The folder " + dir + " does not exist.");
        return false;
    }
    QueueFolderFiles(dir, folder, base, "*");
    return true;
}

// The folder must first pass IsSafeFolder; one that does not is reported as missing, just like one
// that is absent.
bool QueueClientFolder(const std::string& dir, const std::string& folder, const std::string& base, bool required) {
    if (!IsSafeFolder(plat::includeTrailingBackslash(dir))) {
        if (required)
            Fail("The folder " + dir + " does not exist.");
        return false;
    }
    return QueueExistingFolder(dir, folder, base, required);
}

// FoundCount is reset before the search. Results sit from index 1 in FoundFolders, and the loop is
// also bounded by the vector's size, so a count larger than the vector stops at its end.
std::vector<std::string> FindFolders(const std::string& pattern) {
    PollStop();
    ArchiveQueueState& q = Queue();
    q.FoundCount = 0;
    Ui().runFileSearch(pattern);
    std::vector<std::string> out;
    for (int i = 1; i <= q.FoundCount && i < static_cast<int>(q.FoundFolders.size()); ++i)
        out.push_back(q.FoundFolders[static_cast<size_t>(i)]);
    return out;
}

// Keeps the order in which folders are first found; only exact-case repeats are dropped.
std::vector<std::string> FindDistinctFolders(const std::string& pattern) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::string& found : FindFolders(pattern))
        if (seen.insert(found).second)
            out.push_back(std::move(found));
    return out;
}

namespace {

// The device and inode of a folder, seen through the prefix's links; none when it is not there.
std::optional<std::pair<uint64_t, uint64_t>> folderIdentity(const std::string& folder) {
    // stat follows links, so two paths that reach the same folder give the same device and inode.
    const std::optional<std::filesystem::path> host = folder.empty() ? std::nullopt : plat::resolvePath(folder);
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return std::pair{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

// Names are compared without regard to case. The same folder seen again returns false without a
// message. Any other clash fails the job: an identical name with the one_ wording, or a case-only
// difference with the many_ wording. A folder that is not there never matches, so its duplicate
// always fails, and the first name admitted is the one kept.
bool StoredNames::admit(const std::string& name, const std::string& folder) {
    const auto here = folderIdentity(folder);
    for (const Stored& s : stored_) {
        if (!plat::equalsNoCase(s.name, name))
            continue;
        if (here && s.folder == here)
            return false;
        Fail(s.name == name ? "More than one " + one_ + " is named " + name +
                                  "; only the first was saved. Rename the others to save them."
                            : "The " + many_ + " " + s.name + " and " + name +
                                  " cannot be told apart in a backup; only " + s.name + " was saved.");
        return false;
    }
    stored_.push_back({name, here});
    return true;
}

namespace {

// A "." or ".." part anywhere refuses the key. The root matches exactly, or without case when
// rootAnyCase is set. With subkeys allowed under "Software\X", "Software\X\Y" passes but
// "Software\XY" does not, because the prefix ends with a backslash.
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

// Only these three roots are known; any other name gives none, and callers skip it.
std::optional<plat::RegRoot> rootNamed(const std::string& name) {
    for (plat::RegRoot r : {plat::RegRoot::CurrentUser, plat::RegRoot::LocalMachine, plat::RegRoot::ClassesRoot})
        if (plat::equalsNoCase(plat::Registry::rootName(r), name))
            return r;
    return std::nullopt;
}

std::vector<IORegistryAllowedKey> ioKeys(const std::vector<AllowedKey>& allowed) {
    std::vector<IORegistryAllowedKey> keys;
    for (const AllowedKey& a : allowed)
        keys.push_back(IORegistryAllowedKey{a.root, a.key, a.subkeys});
    return keys;
}

}  // namespace

namespace {

// A key line must start with '[' before any whitespace and end with ']'. It needs a backslash
// between root and key, and the key's leading backslashes are skipped:
// "[HKEY_CURRENT_USER\Software\X]" gives root "HKEY_CURRENT_USER" and key "Software\X". Before the
// first section, a value line always refuses the file; any other non-comment line refuses it only
// when nothingBeforeFirstSection is set.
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
    // Checked again after the loop, because next() also stops at the cap or on a read error
    // partway through the file.
    if (in.status() != plat::ReadStatus::Ok)
        return false;
    std::string().swap(line);  // a long line is not held beside the importer's own
    // The whole file, read as the importer reads it: one bad line would leave a half import.
    return Engine().RegExporter && Engine().RegExporter->CheckFileRestricted(winPath, ioKeys(allowed));
}

}  // namespace

// A refused file is deleted, but only when it lies in the work folder.
bool RegFileStaysWithin(const std::string& winPath, const std::vector<AllowedKey>& allowed, RegFileRules rules) {
    if (regFileStaysWithin(winPath, allowed, rules))
        return true;
    DropWorkFile(winPath);  // a refused file does not stay in the work folder
    return false;
}

bool SettingsMayChange() {
    return !Engine().OperationFailed;
}

namespace {

// Notes every key a .reg file holds as a section, as the import reads its key lines, with the
// running restore: what it writes is judged again when the restore ends.
void noteSections(const std::string& winPath) {
    // Runs only with a direct restore scope. Only lines starting with '[' are read, and they are
    // trimmed. Empty parts are skipped, the first part is the root and the rest joins into the
    // key, and a section naming only a root is not noted.
    RestoreScope* scope = Engine().Scope;
    const auto host = plat::resolvePath(winPath);
    if (!scope || !scope->direct() || !host)
        return;
    plat::CappedLineReader in(*host, RegFileCap, plat::CappedLineReader::Ends::CrOrLf);
    std::string line;
    for (int c = in.peek(); c >= 0; c = in.peek()) {
        if (c != '[') {
            in.skip();
            continue;
        }
        if (!in.next(line))
            break;
        const std::string t = plat::trim(line);
        if (t.size() < 2 || t.back() != ']')
            continue;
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
    }
}

// Imports a file RegFileStaysWithin has passed.
void importChecked(const std::string& winPath, const std::vector<AllowedKey>& allowed) {
    // Sections are noted before the import runs, so they are recorded whether or not it succeeds.
    noteSections(winPath);
    if (!Engine().RegExporter->ImportFileRestricted(winPath, ioKeys(allowed))) {
        const std::string& why = Engine().RegExporter->LastError;
        Fail("The registry file " + plat::extractFileName(winPath) + " of the backup could not be imported" +
             (why.empty() ? "." : ": " + why));
        DropWorkFile(winPath);
    }
}

}  // namespace

// The order matters. Nothing changes once the job has failed, the size cap is checked before any
// reading (a file over the cap is dropped), RegFileStaysWithin drops a refused file itself, and
// only then does the import run.
void ImportReg(const std::string& winPath, const std::vector<AllowedKey>& allowed, RegFileRules rules) {
    PollStop();
    if (!SettingsMayChange() || !plat::fileExists(winPath))
        return;
    const std::string name = plat::extractFileName(winPath);
    if (!Engine().RegExporter) {
        Fail("Cannot import " + winPath);
        return;
    }
    if (plat::fileSize(winPath).value_or(0) > RegFileCap) {
        Fail("The registry file " + name + " of the backup " +
             plat::readStatusText(plat::ReadStatus::TooLarge, RegFileCap) + "; it was not imported.");
        DropWorkFile(winPath);
        return;
    }
    if (!RegFileStaysWithin(winPath, allowed, rules)) {
        Fail("The registry file " + name +
             " of the backup is damaged or holds keys outside its settings; it was not imported.");
        return;
    }
    importChecked(winPath, allowed);
}

// The relocator always returns empty text, so an out-of-scope path value is dropped and never
// replaced. Only the values of each noted key are judged, since each section was noted by itself,
// and a root that rootNamed does not know is skipped.
void RejudgeImportedSettings() {
    const RestoreScope* scope = Engine().Scope;
    if (!scope || !scope->direct())
        return;
    const auto removed = [](const std::string&) { return std::string(); };
    for (const auto& [rootName, key] : scope->importedKeys()) {
        const std::optional<plat::RegRoot> root = rootNamed(rootName);
        if (!root)
            continue;
        plat::Registry reg(*root);
        if (reg.openKey("\\" + key, false))
            keepValuesInScope(reg, key, 0, removed, std::nullopt);
    }
}

// When WorkDir gives one character or less, nothing is deleted; otherwise only files under the
// work folder go.
void DropWorkFile(const std::string& winPath) {
    const std::string work = plat::includeTrailingBackslash(Engine().WorkDir);
    if (work.size() > 1 && plat::startsWithNoCase(winPath, work))
        plat::deleteFile(winPath);
}

// Only keys that are both allowed and held as sections in the file are cleared, and nothing is
// cleared unless the whole file was read. A key allowed with its subkeys is deleted whole; any
// other key loses its values only, and its subkeys stay.
void ClearKeysOf(const std::string& winPath, const std::vector<AllowedKey>& allowed) {
    PollStop();
    if (!SettingsMayChange())
        return;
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
    const auto host = plat::resolvePath(winPath);
    if (!host)
        return;
    plat::CappedLineReader in(*host, RegFileCap, plat::CappedLineReader::Ends::CrOrLf);
    std::string line;
    // A line at a time, keeping the key lines only: the file is never held whole, and a line
    // that does not start with "[" is passed over unread.
    for (int c = in.peek(); c >= 0; c = in.peek()) {
        if (c != '[') {
            in.skip();
            continue;
        }
        if (!in.next(line))
            break;
        // Unlike noteSections, nothing is trimmed here: '[' must be the first character and ']'
        // the last.
        if (line.size() < 2 || line[0] != '[' || line.back() != ']')
            continue;
        std::string norm = normal(std::string_view(line).substr(1, line.size() - 2));
        if (wanted.count(norm))
            held.insert(std::move(norm));
    }
    if (in.status() != plat::ReadStatus::Ok)
        return;  // nothing is replaced by a file that is not read whole
    for (const AllowedKey& a : allowed) {
        std::string key;
        for (const std::string& part : plat::split(a.key, '\\'))
            if (!part.empty())
                key += "\\" + part;
        // Built as root plus "\" plus each non-empty part, which matches the form of normal: a.key
        // "Software\X\" gives "HKEY_CURRENT_USER\SOFTWARE\X".
        if (!held.count(plat::upperAscii(a.root + key)))
            continue;
        const std::optional<plat::RegRoot> root = rootNamed(a.root);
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
            // A failed commit is reported once, with the batch's error, and the loop moves on so
            // the general message below does not repeat it. A value delete that already failed is
            // reported below with reg.lastError instead.
            if (!batch.commit() && ok) {
                Fail("Cannot replace the registry key " + a.root + key + ": " + batch.error());
                continue;
            }
        }
        if (!ok)
            Fail("Cannot replace the registry key " + a.root + key + ": " + reg.lastError());
    }
}

void ReplaceKeys(const std::string& winPath, const std::vector<AllowedKey>& cleared,
                 const std::vector<AllowedKey>& allowed, RegFileRules rules) {
    PollStop();
    if (!SettingsMayChange() || !plat::fileExists(winPath))
        return;
    if (!Engine().RegExporter) {
        Fail("Cannot import " + winPath);
        return;
    }
    // Nothing is cleared for a file that would not import whole.
    if (!RegFileStaysWithin(winPath, allowed, rules)) {
        Fail("The registry file " + plat::extractFileName(winPath) +
             " of the backup is damaged or holds keys outside its settings; it was not imported.");
        return;
    }
    // Clearing and importing make up one step, so a stop asked for between them waits until the
    // import is done.
    StopHeld oneStep;
    ClearKeysOf(winPath, cleared);
    // The windows are served between the two halves as anywhere else; a stop they bring waits.
    Ui().processEvents();
    importChecked(winPath, allowed);
}

// The settings callback runs only when every file came back, with no failure and no abort.
// NoteRestored runs only when both halves finish without failure.
bool RestorePart(const std::string& what, const std::function<void()>& files, const std::function<void()>& settings) {
    PollStop();
    EngineState& e = Engine();
    {
        // A stop ends the extraction steps at once, but leaves the choice to this step.
        StopHeld filesFirst;
        files();
    }
    // The library stopped or something failed: not every file came back. A stop asked for once
    // they all had is heard after the settings.
    if (e.OperationFailed || e.OperationAborted)
        return false;
    {
        StopHeld oneStep;
        settings();
    }
    if (e.OperationFailed)
        return false;
    NoteRestored(what);
    return true;
}

// Each entry goes into the work folder under its bare file name. Any earlier copy is deleted
// first, so a file that fails to extract is not mistaken for the new one.
StepResult ExtractToWork(const ClientJob& job, const std::vector<std::string>& entries) {
    StepWatch watch;
    BeginArchiveExtract();
    for (const std::string& entry : entries) {
        plat::deleteFile(WorkFile(plat::extractFileName(entry)));
        QueueEntry(entry, Engine().WorkDir + "\\");
    }
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
    return watch.result();
}

void ExtractEntries(const ClientJob& job, const std::vector<std::string>& entries, const std::string& target) {
    BeginArchiveExtract();
    for (const std::string& entry : entries)
        QueueEntry(entry, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

void ExtractPrefix(const ClientJob& job, const std::string& prefix, const std::string& target, bool nested) {
    if (nested)
        BeginNestedExtract();
    else
        BeginArchiveExtract();
    QueueByPrefix(prefix, target);
    ExtractArchive(job.ArchivePath);
    EndArchiveFileList();
}

std::string ExtractControlFile(const ClientJob& job, const std::string& sub, const std::string& name) {
    const std::string dir = Engine().WorkDir + "\\" + sub + "\\";
    plat::deleteFile(dir + name);
    ExtractEntries(job, {sub + "\\" + name}, dir);
    return dir + name;
}

// An aborted job returns false with no message. An unreadable info file returns false with no
// further message only when the job has already failed; otherwise its tag must equal ClientTag
// exactly, and an empty or different tag fails the job.
bool BackupIsFor(TClientCode code, const std::string& clientName) {
    if (Engine().OperationAborted)
        return false;
    if (!ControlFileReads(WorkFile(InfoBakFile)) && Engine().OperationFailed)
        return false;
    const std::string tag =
        plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile)).readString("Backup", "EmailClient", "");
    if (!tag.empty() && tag == ClientTag(code))
        return true;
    Fail("The backup file holds no " + clientName + " backup.");
    return false;
}

bool BackupIsFor(const ClientJob& job) {
    const ClientInfo* info = FindClient(job.Code);
    // With no ClientInfo the message reads "holds no such backup".
    return BackupIsFor(job.Code, info ? info->name : "such");
}

bool StartRestore(ClientJob& job, const std::vector<std::string>& controlFiles) {
    // BackupIsFor runs only when BeginRestoreRoutine returned true.
    return BeginRestoreRoutine(job, controlFiles) && BackupIsFor(job);
}

bool StartRestore(ClientJob& job, TClientCode code, const std::string& clientName,
                  const std::vector<std::string>& controlFiles) {
    return BeginRestoreRoutine(job, controlFiles) && BackupIsFor(code, clientName);
}

// Listing names sit from index 1, and the count is bounded by the vector's size, as in
// FindFolders.
std::vector<std::string> ListedEntries() {
    const ArchiveQueueState& q = Queue();
    std::vector<std::string> out;
    for (int i = 1; i <= q.ListingCount && i < static_cast<int>(q.ListingNames.size()); ++i)
        out.push_back(q.ListingNames[static_cast<size_t>(i)]);
    return out;
}

// Takes only entries directly in the folder, compared without case: for "Mail", "Mail\a.dbx" is
// taken but "Mail\Sub\b" is not, and an entry with no backslash never matches.
std::vector<std::string> ListedEntriesIn(const std::string& folder) {
    std::vector<std::string> out;
    for (std::string& entry : ListedEntries()) {
        const size_t slash = entry.rfind('\\');
        if (slash != std::string::npos && plat::equalsNoCase(std::string_view(entry).substr(0, slash), folder))
            out.push_back(std::move(entry));
    }
    return out;
}

bool IsListed(const std::string& entry) {
    for (const std::string& e : ListedEntries())
        if (plat::equalsNoCase(e, entry))
            return true;
    return false;
}

// Gives empty text past the end, so callers can read optional lines without a bounds check.
std::string LineAt(const std::vector<std::string>& lines, size_t i) {
    return i < lines.size() ? lines[i] : std::string();
}

std::string LineAt(const LineValues& lines, size_t i) {
    return lines.at(i);
}

// present is false when the control file does not read. Keys Dir1, Dir2 and so on are read up to
// the first missing one, and at most as many as the section has lines: Dir1, Dir2 and Dir4 give
// two folders.
DirList ReadDirList(const std::string& fileName) {
    DirList list;
    const std::string path = WorkFile(fileName);
    list.present = ControlFileReads(path);
    if (!list.present)
        return list;
    // "Dir1", "Dir2", ... up to the first one missing: only keys the file holds become folders.
    const plat::IniFile ini = plat::IniFile::fromWindowsPath(path);
    const size_t n = ini.sectionLineList("Directory").size();
    for (size_t j = 1; j <= n; ++j) {
        const std::string key = "Dir" + std::to_string(j);
        if (!ini.hasKey("Directory", key))
            break;
        list.values.push_back(ini.readString("Directory", key, ""));
    }
    return list;
}

DirList ExtractDirList(const ClientJob& job, const std::string& entry) {
    const std::string name = plat::extractFileName(entry);
    if (!ArchiveMayHold(job.ArchivePath, entry) && FileKindAllowed(name)) {
        EndJobIfStopped();
        return {};
    }
    // Extraction puts the entry in the work folder under its bare name, which is where ReadDirList
    // looks for it.
    ExtractToWork(job, {entry});
    return ReadDirList(name);
}

// A file whose size cannot be read counts as 0 and so passes.
bool FileFitsItsCap(const std::string& winPath, uint64_t cap, const std::string& what) {
    if (plat::fileSize(winPath).value_or(0) <= cap)
        return true;
    Fail(what + " " + winPath + " " + plat::readStatusText(plat::ReadStatus::TooLarge, cap) +
         ", far larger than any real one; it was not backed up.");
    return false;
}

// A UTF-8 byte order mark at the start of the first line marks the whole file as UTF-8 and is
// removed. Otherwise every line is converted from the prefix's ANSI code page, which is read once.
plat::ReadStatus ForEachProgramTextLine(const std::string& winPath, uint64_t cap,
                                        const std::function<void(std::string& line)>& take) {
    const unsigned cp = plat::ansiCodePage();
    bool first = true, utf8 = false;
    return ForEachTextLine(winPath, cap, [&](std::string& line) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
            utf8 = true;
        }
        first = false;
        if (!utf8)
            line = plat::ansiToUtf8(line, cp);
        take(line);
    });
}

// A path that cannot be resolved gives Missing. Otherwise the reader's final status is returned,
// so a cap or read error is reported only after the earlier lines have already been handed on.
plat::ReadStatus ForEachTextLine(const std::string& winPath, uint64_t cap,
                                 const std::function<void(std::string& line)>& take) {
    const auto host = plat::resolvePath(winPath);
    if (!host)
        return plat::ReadStatus::Missing;
    plat::CappedLineReader in(*host, cap);
    std::string line;
    while (in.next(line))
        take(line);
    return in.status();
}

// The edited lines go to a new file beside the original, each ending in CRLF whatever its first
// ending was. On a read or write failure the new file is removed and the original is untouched.
// Otherwise a rename replaces the original, and a failed rename is reported as Unreadable.
plat::ReadStatus RewriteTextLines(const std::string& winPath, uint64_t cap,
                                  const std::function<void(std::string& line)>& edit) {
    const auto host = plat::resolvePath(winPath);
    if (!host)
        return plat::ReadStatus::Missing;
    plat::CappedLineReader in(*host, cap);
    if (in.status() != plat::ReadStatus::Ok)
        return in.status();
    std::filesystem::path temp = *host;
    temp += ".kestrune-new";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    std::string line;
    while (out && in.next(line)) {
        edit(line);
        out << line << "\r\n";
    }
    out.close();
    std::error_code ec;
    if (in.status() != plat::ReadStatus::Ok || !out) {
        std::filesystem::remove(temp, ec);
        return in.status() != plat::ReadStatus::Ok ? in.status() : plat::ReadStatus::Unreadable;
    }
    std::filesystem::rename(temp, *host, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return plat::ReadStatus::Unreadable;
    }
    return plat::ReadStatus::Ok;
}

}  // namespace engine::steps
