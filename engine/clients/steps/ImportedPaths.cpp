#include "engine/clients/steps/ImportedPaths.h"

#include <cctype>

#include "engine/EngineState.h"
#include "engine/RestoreScope.h"
#include "engine/clients/steps/NamesAndFolders.h"
#include "engine/clients/steps/RegFiles.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine::steps {

namespace {

// The folder `up` levels above the file `path` names (with its trailing backslash; 0: the path
// itself); empty when the path has fewer parts.
std::string folderAbove(const std::string& path, int up) {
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

bool namesDrivePath(const std::string& v) {
    return v.size() >= 3 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':' &&
           (v[2] == '\\' || v[2] == '/');
}

}  // namespace

bool NamesAnyPath(const std::string& v) {
    if (v.size() >= 2 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':')
        return v.size() == 2 || !std::isdigit(static_cast<unsigned char>(v[2]));
    return v.starts_with('\\') || v.starts_with("//");
}

bool PathSettingInScope(const std::string& v, int up) {
    if (!namesDrivePath(v))
        return false;
    const std::string folder = folderAbove(v, up);
    return !folder.empty() && FolderContained(folder) && (up == 0 || !IsProgramFileName(plat::extractFileName(v)));
}

std::string PathCore(const std::string& text) {
    const auto junk = [](unsigned char c) { return c <= 0x20 || c == 0x7F || c == '"' || c == '\''; };
    size_t from = 0, to = text.size();
    while (from < to && junk(static_cast<unsigned char>(text[from])))
        ++from;
    while (to > from && junk(static_cast<unsigned char>(text[to - 1])))
        --to;
    return text.substr(from, to - from);
}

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
StepResult keepValuesInScope(plat::Registry& reg, const std::string& key, int up,
                             const std::function<std::string(const std::string& value)>& relocate,
                             const std::optional<std::string>& valueName,
                             const std::function<bool(const std::string&, const plat::RegValue&)>& judged = {}) {
    StepResult result;
    for (const std::string& name : valueName ? std::vector<std::string>{*valueName} : reg.valueNames()) {
        std::optional<plat::RegValue> v = reg.readValue(name);
        if (!v || (judged && !judged(name, *v)))
            continue;
        result.add(JudgeRegValue(reg, key, name, std::move(*v),
                                 [&](const std::string& text) { return JudgePathText(text, up, relocate); }));
    }
    return result;
}

}  // namespace

StepResult JudgeRegValue(plat::Registry& reg, const std::string& key, const std::string& name, plat::RegValue value,
                         const TextJudge& judge) {
    // Every text of the value as the client reads it; a replaced one keeps the value's form.
    const ValueOutcome outcome = JudgeValueTexts(name, value, judge);
    if (outcome == ValueOutcome::Unchanged)
        return {};
    const bool written = outcome == ValueOutcome::Changed && reg.writeValue(name, std::move(value));
    if (!written && !reg.deleteValue(name))
        return StepResult::Failed("Cannot write the registry key " + key);
    return {};
}

StepResult KeepImportedPathsInScope(plat::RegRoot root, const std::string& key, int up,
                                    const std::function<std::string(const std::string& value)>& relocate,
                                    const std::optional<std::string>& valueName) {
    plat::Registry reg(root);
    if (!reg.openKey(key, false))
        return {};
    StepResult result = keepValuesInScope(reg, key, up, relocate, valueName);
    if (valueName)
        return result;
    for (const std::string& sub : reg.keyNames())
        result.add(KeepImportedPathsInScope(root, plat::includeTrailingBackslash(key) + sub, up, relocate));
    return result;
}

AfterImports::~AfterImports() {
    // Leaving a routine, maybe by a stop: the checks run whole, and a stop that comes meanwhile
    // ends the job after them.
    StopHeld whole;
    for (const std::function<StepResult()>& check : checks_) {
        try {
            report_.take(check());
        } catch (const std::exception& e) {
            report_.fail(e.what());  // the other checks still run
        }
    }
}

StepResult RejudgeImportedSettings() {
    const RestoreScope* scope = Engine().Scope;
    if (!scope || !scope->direct())
        return {};
    const auto removed = [](const std::string&) { return std::string(); };
    // A value of text is a setting to judge. The bytes of another type (a scrambled password, a
    // rule's criteria) are data no rule knows: they are judged only when a text read from them
    // names a path in full (a drive and its separator or a name on it, "Z:home", two separators,
    // an NT path), never by a first byte that happens to be a backslash or a letter and a colon.
    const auto judged = [](const std::string& name, const plat::RegValue& v) {
        if (v.type == plat::REG_SZ || v.type == plat::REG_EXPAND_SZ || v.type == plat::REG_MULTI_SZ)
            return true;
        for (const std::string& text : ValueTexts(name, v)) {
            const std::string core = PathCore(text);
            const bool onDrive = core.size() >= 3 && std::isalpha(static_cast<unsigned char>(core[0])) &&
                                 core[1] == ':' &&
                                 (std::isalpha(static_cast<unsigned char>(core[2])) || core[2] == '.');
            if (namesDrivePath(core) || onDrive || core.starts_with("\\\\") || core.starts_with("//") ||
                core.starts_with("\\??\\"))
                return true;
        }
        return false;
    };
    StepResult result;
    for (const auto& [rootName, key] : scope->importedKeys()) {
        const std::optional<plat::RegRoot> root = RootNamed(rootName);
        if (!root)
            continue;
        plat::Registry reg(*root);
        if (reg.openKey("\\" + key, false))
            result.add(keepValuesInScope(reg, key, 0, removed, std::nullopt, judged));
    }
    return result;
}

}  // namespace engine::steps
