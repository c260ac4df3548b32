// Names and folders that come from a backup file: the checks that keep them in their place, the
// folder a direct restore puts an item in, the archive folder of an identity's name. A check that
// fails says so in its StepResult, with what it found in an out-parameter.
#pragma once
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/Dispatch.h"
#include "engine/Outcome.h"

namespace engine::steps {

// One plain path component: not empty, not "." or "..", no separator, drive colon, wildcard
// or control character.
bool IsSafeComponent(const std::string& s);

// A relative folder path made of safe components separated by single backslashes; neither the
// empty text nor a trailing backslash passes.
bool IsSafeRelative(const std::string& s);

// A folder of a backup's folder list, relative to its root: the empty text (the root itself),
// or a path IsSafeRelative accepts, with one trailing backslash allowed.
bool IsSafeListedFolder(const std::string& s);

// An absolute drive path ("C:\...") whose parts after the drive are neither "." nor ".." and hold
// no '/' (another separator) or ':'. Says nothing of where the path leads.
bool IsSafeFolder(const std::string& path);

// Whether a direct restore may use a folder: IsSafeFolder, and its host path, with every link
// followed, lies inside the prefix, one of the user's shell folders or a folder the client's
// current setup names (AllowCurrentFolder, RestoreScope.h).
bool FolderContained(const std::string& folder);

// The folder a direct restore puts `what` in when the backup names `fromBackup` (into `folder`):
// itself when FolderContained, else `fallback` (where the current setup or the client's default
// puts it) when that is contained. Failed with a text naming `what` when neither (`folder` empty):
// the caller fails the job and skips the item.
StepResult RestoreFolder(const std::string& fromBackup, const std::string& fallback, const std::string& what,
                         std::string& folder);

// The archive folder that holds the files of a client's identity named `name`: the name itself
// when it is one plain path component without a blank at either end or a closing dot (all that
// older backups could store and restore); otherwise the name with each character that cannot
// stand there, every '%', and such blanks and dots written as %XX. Always one plain component.
std::string StoredFolderName(const std::string& name);

// Whether a name from a backup file is one plain path component; Failed with "The backup file
// names <what> that cannot be restored: <name>" otherwise (`what` as "a user").
StepResult CheckNameFromBackup(const std::string& name, const std::string& what);

// The names of the ticked identity rows, in order.
std::vector<std::string> TickedIdentities(const ClientJob& job);

// The names a backup has stored identities (users, accounts) under so far. The archive matches
// entry names without regard to case: an identity whose name differs from a stored one only in
// case would meet that one's entries, and a restore would give it the other's files.
class StoredNames {
public:
    // `one` and `many` name the kind in texts ("user", "users").
    StoredNames(std::string one, std::string many) : one_(std::move(one)), many_(std::move(many)) {}

    // Whether the identity `name`, kept in the folder `folder` (a Windows path; empty when it
    // has none of its own), may be stored now (`admitted`). Not when a name of any case was
    // stored before: when both name one folder it is that identity again and is passed over
    // quietly; otherwise the result is Failed naming both (the caller fails the job), and only the
    // first is in the backup.
    StepResult admit(const std::string& name, const std::string& folder, bool& admitted);

private:
    struct Stored {
        std::string name;
        std::optional<std::pair<uint64_t, uint64_t>> folder;  // device and inode
    };
    std::string one_, many_;
    std::vector<Stored> stored_;
};

}  // namespace engine::steps
