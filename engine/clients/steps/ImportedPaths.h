// Paths a restore brings back, in the registry or in a settings file: the one rule that judges a
// path text, and the checks that hold what a restore imported to its scope.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Outcome.h"
#include "engine/clients/ValueTexts.h"
#include "platform/registry.h"

namespace engine::steps {

// The text a path check looks at: without blanks, control characters or quotes at either end,
// which a client may take away before it uses the path.
std::string PathCore(const std::string& text);

// Whether a text names a path in any form Windows takes: a drive path, one relative to a drive
// ("Z:home"), to the current drive's root ("\home"), a UNC, device or NT path ("\\?\Z:\",
// "\??\", "//host/share"). A drive letter before digits is a host and port; one slash before a
// name is no path here (Exchange keeps its names so: "/o=Org/ou=Site/cn=Recipients/cn=ann").
bool NamesAnyPath(const std::string& text);

// Whether a path may stay a setting: a drive path ("X:\...") whose folder `up` levels above the
// named file (0: the path itself) is FolderContained, and that names no file (`up` > 0) of a kind
// Windows or the desktop runs (the client would make that file).
bool PathSettingInScope(const std::string& path, int up);

// The one rule for a path text a restore brought back: a text that names no path stays (with
// `anyForm`, a setting known to hold a path: that counts as outside too), as does one
// PathSettingInScope as it stands; otherwise it takes the text `relocate` gives for its PathCore
// when that is in scope, else it goes.
TextVerdict JudgePathText(const std::string& text, int up,
                          const std::function<std::string(const std::string& core)>& relocate, bool anyForm = false);

// Puts `judge` to every text of `value`, the value `name` of the open key `reg` (JudgeValueTexts),
// and writes it back in its own form, or removes it; Failed ("Cannot write the registry key
// <key>") when neither can be done.
StepResult JudgeRegValue(plat::Registry& reg, const std::string& key, const std::string& name, plat::RegValue value,
                         const TextJudge& judge);

// Re-judges the paths a direct restore just imported from a backup's .reg file into `key` of
// `root` and its subkeys, so that a folder from the backup never becomes a setting that opens
// the scope of a later restore: every text a value holds as a client reads it (ValueTexts.h: a
// string up to its first zero, each string of a multi-string, the bytes of other types as ANSI
// or UTF-16 text), with blanks, control characters and quotes at its ends left out, that names a
// path whose folder, `up` levels above the named file (1: the file's own folder), is not
// FolderContained takes the text `relocate` gives for it, written in the value's own form; a
// value still outside after that is removed (of a multi-string, that string). Paths in other
// forms than "X:\..." (relative to a drive or its root, UNC, device or NT paths) are never
// contained. A value naming a file (`up` > 0) of a kind Windows or the desktop runs
// (IsProgramFileName) counts as outside wherever it lies. A value it cannot write or remove
// fails it (the other values are still judged). `up` 0 judges the value as a folder itself. With
// `valueName`, only that value of `key` is judged (no subkeys).
StepResult KeepImportedPathsInScope(plat::RegRoot root, const std::string& key, int up,
                                    const std::function<std::string(const std::string& value)>& relocate,
                                    const std::optional<std::string>& valueName = std::nullopt);

// Runs the checks added to it when it goes, also when a stop ends the restore between an import
// and the step that would have put its folder settings right: what a restore imported is judged
// again (KeepImportedPathsInScope) on every way out of the routine. The checks run whole, a stop
// held until they are done; each one's result goes into the job's report it was given (which
// outlives it), and one that cannot finish fails the job while the others still run.
class AfterImports {
public:
    explicit AfterImports(JobReport& report) : report_(report) {}
    AfterImports(const AfterImports&) = delete;
    AfterImports& operator=(const AfterImports&) = delete;
    ~AfterImports();
    void add(std::function<StepResult()> check) { checks_.push_back(std::move(check)); }

private:
    JobReport& report_;
    std::vector<std::function<StepResult()>> checks_;
};

// Judges again, when a direct restore ends, every value of every key its imports wrote (the
// sections of each imported file, noted by ImportReg): a text naming a path outside the restore's
// scope in any form (JudgePathText, as a folder) is removed. What the client's own checks have
// pointed at the folder actually used stays; keys the backup did not hold are not looked at. A
// value it cannot write or remove fails it (the others are still judged).
StepResult RejudgeImportedSettings();

}  // namespace engine::steps
