// Files and folders that say which run made them. A run's tag is its process id and the time the
// process started ("<pid>-<start>"), so a later run can tell a file whose writer still works
// from one a killed run left behind, even when the id has been given to another process since.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The tag of this process: "<pid>-<start time in clock ticks since boot>".
std::string ownRunTag();

// Whether the run a tag names has ended: no process has that id, or the one that has it started
// at another time, or is a zombie. A text that is no tag has no run: false.
bool runTagEnded(std::string_view tag);

// Makes a folder of this run below the host folder `parent` (made when missing), named
// `stem` + own tag + "-" + six random characters, readable and writable by its owner only.
// nullopt (with `error`) when it cannot be made.
std::optional<std::filesystem::path> makeRunFolder(const std::filesystem::path& parent, std::string_view stem,
                                                   std::string* error = nullptr);

// Removes the entries of `parent` whose name is `stem` + a tag + `rest`, where the run of the tag
// has ended and `rest` passes `restMatches` (the part after the tag). Folders go whole; a link is
// removed itself, never followed; entries of another owner stay. Returns how many went.
size_t removeEndedRunsEntries(const std::filesystem::path& parent, std::string_view stem,
                              bool (*restMatches)(std::string_view rest));
// The same for names of any form: `tagOf` gives the tag a name holds, empty for a name of
// another form.
size_t removeEndedRunsEntries(const std::filesystem::path& parent, std::string_view (*tagOf)(std::string_view name));

// The tag a name holds right after `stem` ("<digits>-<digits>"); empty when none.
std::string_view runTagAfter(std::string_view name, std::string_view stem);

}  // namespace plat
