/*
 * Checks the names and folder paths a backup brings, picks the folder a direct restore uses, and
 * turns identity names into archive folder names. The checks build on each other: every
 * backslash-separated part must pass IsSafeComponent. FolderContained combines the purely textual
 * IsSafeFolder with the scope test of RestoreScope. StoredNames compares names without regard to
 * case and tells equal names apart by the device and inode of their folders.
 */
#include "engine/clients/steps/NamesAndFolders.h"

#include <cctype>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>

#include "engine/RestoreScope.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine::steps {

bool IsSafeComponent(const std::string& s) {
    if (s.empty() || s == "." || s == "..")
        return false;
    for (unsigned char c : s)
        if (c < 32 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|')
            return false;
    return true;
}

bool IsSafeRelative(const std::string& s) {
    if (s.empty())
        return false;
    for (const std::string& part : plat::split(s, '\\'))
        if (!IsSafeComponent(part))
            return false;
    return true;
}

bool IsSafeListedFolder(const std::string& s) {
    if (s.empty())
        return true;
    // Only one trailing backslash is taken off before the relative check.
    return IsSafeRelative(s.back() == '\\' ? s.substr(0, s.size() - 1) : s);
}

bool IsSafeFolder(const std::string& path) {
    // At least "X:\" is needed, so "C:" or "C:x" fail here.
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
        return false;
    // Checks the parts after "X:\": "C:\a\..\b" fails on "..", and "C:\a/b" fails on '/'.
    for (const std::string& part : plat::split(path.substr(3), '\\'))
        if (part == "." || part == ".." || part.find_first_of("/:") != std::string::npos)
            return false;
    return true;
}

bool FolderContained(const std::string& folder) {
    // The backslash is added only for the textual check. FolderInRestoreScope gets the folder as
    // given.
    return IsSafeFolder(plat::includeTrailingBackslash(folder)) && FolderInRestoreScope(folder);
}

StepResult RestoreFolder(const std::string& fromBackup, const std::string& fallback, const std::string& what,
                         std::string& folder) {
    // The backup's own folder wins, and the fallback is tried only after it. An empty text is
    // never tested.
    if (!fromBackup.empty() && FolderContained(fromBackup)) {
        folder = fromBackup;
        return {};
    }
    if (!fallback.empty() && FolderContained(fallback)) {
        folder = fallback;
        return {};
    }
    // The message names the backup's folder, or the fallback when the backup named none.
    StepResult failed = StepResult::Failed(
        "The backup file names a folder outside this Windows setup for " + what +
        ", and there is no folder of its own to put it in: " + (fromBackup.empty() ? fallback : fromBackup));
    folder.clear();
    return failed;
}

std::string StoredFolderName(const std::string& name) {
    // A blank counts at either end of the name, but a dot only at its end.
    const auto endBlank = [&](size_t i) {
        return (name[i] == ' ' && (i == 0 || i + 1 == name.size())) || (name[i] == '.' && i + 1 == name.size());
    };
    bool plain = IsSafeComponent(name);
    for (size_t i = 0; plain && i < name.size(); ++i)
        plain = !endBlank(i);
    if (plain)
        return name;
    // Each control character, reserved character, '%' or end blank becomes '%' and two uppercase
    // hex digits. For example, "a:b" gives "a%3Ab", ".." gives ".%2E", and " x" gives "%20x".
    // Bytes of 128 and above are kept as they are.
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
    // An empty name gives "%00", so the result is never empty.
    return out.empty() ? "%00" : out;
}

StepResult CheckNameFromBackup(const std::string& name, const std::string& what) {
    if (IsSafeComponent(name))
        return {};
    return StepResult::Failed("The backup file names " + what + " that cannot be restored: " + name);
}

std::vector<std::string> TickedIdentities(const ClientJob& job) {
    std::vector<std::string> names;
    for (int i = 0; i < job.IdentityCount; ++i)
        if (job.identityTicked(i))
            names.push_back(job.Identities[static_cast<size_t>(i)].Name);
    return names;
}

namespace {

// The device and inode of a folder, seen through the prefix's links; none when it is not there.
std::optional<std::pair<uint64_t, uint64_t>> folderIdentity(const std::string& folder) {
    // An empty folder yields no identity, so an identity without a folder never matches a stored
    // one.
    const std::optional<std::filesystem::path> host = folder.empty() ? std::nullopt : plat::resolvePath(folder);
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return std::pair{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

StepResult StoredNames::admit(const std::string& name, const std::string& folder, bool& admitted) {
    admitted = false;
    const auto here = folderIdentity(folder);
    for (const Stored& s : stored_) {
        if (!plat::equalsNoCase(s.name, name))
            continue;
        // The same name in any case, in the very same existing folder, is the same identity again.
        // admitted stays false and nothing is reported.
        if (here && s.folder == here)
            return {};
        // "Ann" twice gives the first message. "Ann" stored and "ann" arriving from another folder
        // gives the second.
        return StepResult::Failed(s.name == name
                                      ? "More than one " + one_ + " is named " + name +
                                            "; only the first was saved. Rename the others to save them."
                                      : "The " + many_ + " " + s.name + " and " + name +
                                            " cannot be told apart in a backup; only " + s.name + " was saved.");
    }
    // Only admitted names are recorded, so the first of a clashing pair stays the one compared
    // against.
    stored_.push_back({name, here});
    admitted = true;
    return {};
}

}  // namespace engine::steps
