/*
 * Maps registry keys onto the Wine prefix's hive files (user.reg, system.reg) and an own hive
 * file. For each key path, viewOf builds a View: the layers read in order, the one layer written,
 * and own-hive keys that only add existence and subkeys. Registry keeps a root, the open key path
 * (current_) and lazily cached prefix and own-hive paths. Every call rebuilds the view from
 * current_ and goes through readHive or changeHive, so no hive content is held between calls. A
 * key must be opened before any value call, and error_ keeps the text of the last failure. The
 * installer helpers try the native path first and then its Wow6432Node forms.
 */
#include "platform/registry.h"

#include "platform/hive.h"
#include "platform/prefix.h"
#include "platform/strutil.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace fs = std::filesystem;

namespace plat {
namespace {

// HKEY_CURRENT_USER keys at or below this path live in the own hive alone, never in user.reg.
const char* const kOwnUserKey = "Software\\Kestrune";
// On this HKEY_LOCAL_MACHINE key only the value named kRunValue lives in the own hive; its other
// values stay in system.reg.
const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kRunValue = "Wardmere";
// Base key inside the hives under which HKEY_CLASSES_ROOT paths are stored.
const char* const kClasses = "Software\\Classes";

// Empty parts are dropped, so leading, trailing or doubled backslashes vanish: `\A\\B\` gives A
// and B. This is what makes differently typed paths compare equal.
std::vector<std::string> parts(const std::string& path) {
    std::vector<std::string> out;
    for (std::string& p : split(path, '\\'))
        if (!p.empty())
            out.push_back(std::move(p));
    return out;
}

// An empty list gives "", which stands for the root of a view.
std::string join(const std::vector<std::string>& ps) {
    std::string out;
    for (const std::string& p : ps) {
        if (!out.empty())
            out += '\\';
        out += p;
    }
    return out;
}

// `path` is `base` or lies below it.
bool within(const std::vector<std::string>& path, const std::vector<std::string>& base) {
    if (path.size() < base.size())
        return false;
    for (size_t i = 0; i < base.size(); ++i)
        if (!equalsNoCase(path[i], base[i]))
            return false;
    return true;
}

// An empty path gives the base key itself: under("HKEY_CURRENT_USER", "") is "HKEY_CURRENT_USER".
std::string under(const std::string& base, const std::string& path) {
    return path.empty() ? base : base + "\\" + path;
}

// One key in one hive file.
struct Layer {
    fs::path file;
    std::string key;  // path inside the hive
};

// Where one key of one root lives.
struct View {
    // Set to false for roots that have no hive mapping: every root other than CurrentUser,
    // LocalMachine and ClassesRoot.
    bool openable = true;
    std::vector<Layer> read;        // values are looked up in this order
    Layer write;                    // changes go here
    std::vector<Layer> alsoKeys;    // own-hive keys that only add existence and subkeys
    bool createInOwn = false;       // a missing key is created in the own hive
    std::optional<Layer> runValue;  // where the agent's Run value lives, for the Run key
    std::string ownChild;           // a subkey that lives in the own hive alone: Wine's copy is not listed
};

View viewOf(RegRoot root, const std::string& path, const fs::path& prefix, const fs::path& own);

// Where the value `name` of a view is looked up, in order.
std::vector<Layer> valueLayers(const View& v, const std::string& name) {
    // Only the Run value is redirected, and to the own layer alone: a Run value that sits in
    // system.reg is never read.
    if (v.runValue && equalsNoCase(name, kRunValue))
        return {*v.runValue};
    return v.read;
}

View viewOf(RegRoot root, const std::string& path, const fs::path& prefix, const fs::path& own) {
    View v;
    // Each key path is made once where it is needed (a key name may be long).
    const std::vector<std::string> p = parts(path);
    const std::string norm = join(p);
    switch (root) {
        case RegRoot::CurrentUser: {
            // mount is {Software, Kestrune}. Example: p = {Software} is an ancestor of it, one
            // part shorter, so it gets an own-hive layer and ownChild "Kestrune". The root p = {}
            // gets the own-hive layer but no ownChild.
            const auto mount = parts(kOwnUserKey);
            auto ownLayer = [&] { return Layer{own, under("HKEY_CURRENT_USER", norm)}; };
            // Keys at or below the mount are read and written only in the own hive, under
            // HKEY_CURRENT_USER.
            if (within(p, mount)) {
                v.write = ownLayer();
                v.read.push_back(v.write);
            } else {
                // Any other key is read from and written to user.reg, with its normalized path.
                v.write = Layer{prefix / "user.reg", norm};
                v.read.push_back(v.write);
                if (within(mount, p))
                    v.alsoKeys.push_back(ownLayer());
                // Listing and opening agree: the mount point is opened in the own hive only.
                if (within(mount, p) && p.size() + 1 == mount.size())
                    v.ownChild = mount.back();
            }
            break;
        }
        // All of HKEY_LOCAL_MACHINE sits in system.reg. The Run key and each of its ancestors also
        // exist through the own hive, and a missing one is created there. Keys below Run get none
        // of this.
        case RegRoot::LocalMachine: {
            v.write = Layer{prefix / "system.reg", norm};
            v.read.push_back(v.write);
            const auto run = parts(kRunKey);
            if (within(run, p)) {
                Layer ownLayer{own, under("HKEY_LOCAL_MACHINE", norm)};
                v.alsoKeys.push_back(ownLayer);
                v.createInOwn = true;
                if (p.size() == run.size())
                    v.runValue = ownLayer;
            }
            break;
        }
        // user.reg's Software\Classes comes first, so per-user class keys and values shadow the
        // machine ones; writes always go to system.reg.
        case RegRoot::ClassesRoot:
            v.write = Layer{prefix / "system.reg", under(kClasses, norm)};
            v.read = {Layer{prefix / "user.reg", under(kClasses, norm)}, v.write};
            break;
        default:
            v.openable = false;
            break;
    }
    return v;
}

// found stays false when the hive cannot be read, so an unreadable file looks like a missing key.
bool layerHasKey(const Layer& l, std::string* error = nullptr) {
    bool found = false;
    readHive(
        l.file, [&](const Hive& h) { found = h.keyExists(l.key); }, error);
    return found;
}

// Where the value `name` of the viewed key is read and written.
const Layer& valueLayer(const View& v, const std::string& name) {
    return (v.runValue && equalsNoCase(name, kRunValue)) ? *v.runValue : v.write;
}

// Applies one edit to a hive file, which is written only when `edit` answers that it changed it.
template <class Edit>
bool editHive(const fs::path& file, Edit&& edit, std::string* error) {
    return changeHive(
        file, [&](Hive& h) { return edit(h) ? HiveEdit::Changed : HiveEdit::Unchanged; }, error);
}

// `v` when it is missing or `fits`; a value of another type reads as missing, with an error.
template <class Fits>
std::optional<RegValue> ofType(std::optional<RegValue> v, const std::string& name, const char* kind, std::string& error,
                               Fits&& fits) {
    if (v && !fits(*v)) {
        error = "the value \"" + name + "\" is not " + kind;
        return std::nullopt;
    }
    return v;
}

// Read layers are checked first, then own-hive keys; a key in any one of them is enough. Each
// check reads a hive file.
bool viewHasKey(const View& v) {
    for (const Layer& l : v.read)
        if (layerHasKey(l))
            return true;
    for (const Layer& l : v.alsoKeys)
        if (layerHasKey(l))
            return true;
    return false;
}

// REG_MULTI_SZ also counts, so its bytes are decoded into and re-encoded from text.
bool isStringType(uint32_t t) {
    return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ;
}

// The DWORD is built little-endian from up to four leading bytes (01 02 00 00 gives 513), then
// zeroed for any other type. The raw bytes are kept even for strings, which lets
// regStringRoundTrips compare them.
RegValue toRegValue(HiveValue&& hv) {
    RegValue v;
    v.type = hv.type;
    if (isStringType(hv.type))
        v.text = decodeRegString(hv.type, hv.data);
    for (size_t i = 0; i < 4 && i < hv.data.size(); ++i)
        v.dword |= uint32_t(hv.data[i]) << (8 * i);
    if (hv.type != REG_DWORD)
        v.dword = 0;
    v.data = std::move(hv.data);
    return v;
}

// Strings are re-encoded from text. A DWORD with empty or four-byte data is built from dword
// (0x01020304 gives 04 03 02 01); a DWORD of any other length keeps its raw bytes.
std::vector<uint8_t> toBytes(const RegValue& v) {
    if (isStringType(v.type))
        return encodeRegString(v.type, v.text);
    if (v.type == REG_DWORD && (v.data.empty() || v.data.size() == 4)) {
        return {uint8_t(v.dword), uint8_t(v.dword >> 8), uint8_t(v.dword >> 16), uint8_t(v.dword >> 24)};
    }
    return v.data;
}

// As toBytes, taking what `v` held (emptied): a large value is not held twice.
std::vector<uint8_t> takeBytes(RegValue&& v) {
    std::vector<uint8_t> bytes;
    if (isStringType(v.type) || v.type == REG_DWORD)
        bytes = toBytes(v);
    else
        bytes = std::move(v.data);
    std::string().swap(v.text);
    std::vector<uint8_t>().swap(v.data);
    return bytes;
}

}  // namespace

// Prefix and own-hive paths are not resolved here; prefix() resolves them on first use.
Registry::Registry(RegRoot root) : root_(root) {}
Registry::~Registry() = default;

// The open key is closed because current_ is a path under the old root.
void Registry::setRoot(RegRoot root) {
    closeKey();
    root_ = root;
}

std::string Registry::rootName(RegRoot root) {
    switch (root) {
        case RegRoot::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
        case RegRoot::CurrentUser:
            return "HKEY_CURRENT_USER";
        case RegRoot::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case RegRoot::Users:
            return "HKEY_USERS";
        case RegRoot::CurrentConfig:
            return "HKEY_CURRENT_CONFIG";
        case RegRoot::DynData:
            return "HKEY_DYN_DATA";
    }
    // Reached only by a value outside the listed roots.
    return "HKEY_CURRENT_USER";
}

fs::path Registry::prefixPath() const {
    return prefix();
}
fs::path Registry::ownHivePathCached() const {
    // Called for its side effect: prefix() fills ownHive_ together with prefix_.
    prefix();
    return ownHive_;
}

const std::string& Registry::prefix() const {
    // The caches are filled on first use even through const methods. An empty prefix_ means not
    // yet resolved, and both paths are set together.
    if (prefix_.empty()) {
        prefix_ = prefixDir().string();
        ownHive_ = ownHivePath().string();
    }
    return prefix_;
}

// A path as the class library takes it: a leading '\' starts at the root, anything else is
// relative to the open key.
std::string Registry::fullPath(const std::string& path) const {
    // A relative path is appended to current_ and normalized, e.g. current_ "Software\X" with "Y\"
    // gives "Software\X\Y". With no key open, relative and absolute paths are the same.
    if (!path.empty() && path[0] == '\\')
        return join(parts(path));
    if (!hasOpenKey())
        return join(parts(path));
    return join(parts(current_ + "\\" + path));
}

bool Registry::openExisting(const std::string& path, bool canCreate) {
    // current_ and open_ change only at the end, so after a failed open the previously open key
    // stays open.
    error_.clear();
    const std::string full = fullPath(path);
    View v = viewOf(root_, full, prefixPath(), ownHivePathCached());
    if (!v.openable) {
        error_ = rootName(root_) + " cannot be opened";
        return false;
    }
    if (!viewHasKey(v)) {
        // The root itself is never created, so a root that reads as missing fails.
        if (!canCreate || full.empty()) {
            error_ = "the key " + rootName(root_) + "\\" + full + " does not exist";
            return false;
        }
        // For the Run key and its ancestors a missing key is created in the own hive, leaving
        // system.reg as it is.
        const Layer& target = v.createInOwn && !v.alsoKeys.empty() ? v.alsoKeys.front() : v.write;
        std::string err;
        bool ok = editHive(
            target.file, [&](Hive& h) { return h.createKey(target.key); }, &err);
        if (!ok) {
            error_ = "cannot create the key " + rootName(root_) + "\\" + full + ": " + err;
            return false;
        }
    }
    current_ = full;
    open_ = true;
    return true;
}

bool Registry::openKey(const std::string& path, bool canCreate) {
    return openExisting(path, canCreate);
}
bool Registry::openKeyReadOnly(const std::string& path) {
    return openExisting(path, false);
}

// Inserts Wow6432Node after a leading Software and keeps a leading backslash: "\Software\Foo"
// gives "\Software\Wow6432Node\Foo". Returns "" for paths under two parts, not under Software, or
// already in Wow6432Node.
std::string Registry::wow64Path(const std::string& path) {
    std::vector<std::string> p = parts(path);
    if (p.size() < 2 || !equalsNoCase(p[0], "Software") || equalsNoCase(p[1], "Wow6432Node"))
        return {};
    p.insert(p.begin() + 1, "Wow6432Node");
    std::string out = join(p);
    return (!path.empty() && path[0] == '\\') ? "\\" + out : out;
}

bool Registry::openKeyReadOnlyAnyView(const std::string& path) {
    const RegRoot start = root_;
    // The first view is always the native path. A view on another root switches root_, and setRoot
    // closes the open key.
    const std::vector<RegKeyPath> views = installerKeyViews(root_, "\\" + fullPath(path));
    std::string firstError;
    for (const RegKeyPath& v : views) {
        if (v.root != root_)
            setRoot(v.root);
        // On success root_ stays that of the view that opened, e.g. LocalMachine for a path asked
        // under ClassesRoot.
        if (openKeyReadOnly(v.path))
            return true;
        if (firstError.empty())
            firstError = error_;
    }
    if (root_ != start)
        setRoot(start);
    // On failure the starting root comes back, and the first view's error, which is the native
    // one, is reported.
    error_ = firstError;
    return false;
}

std::vector<RegKeyPath> installerKeyViews(RegRoot root, const std::string& path) {
    const std::vector<std::string> p = parts(path);
    // The path as given always comes first. Examples: HKLM Software\X adds Software\Wow6432Node\X;
    // HKLM Software\Classes\X adds Software\Classes\Wow6432Node\X and
    // Software\Wow6432Node\Classes\X; HKCR X adds HKCR Wow6432Node\X and HKLM
    // Software\Wow6432Node\Classes\X.
    std::vector<RegKeyPath> out{{root, "\\" + join(p)}};
    auto rest = [&](size_t from) {
        return join(std::vector<std::string>(p.begin() + static_cast<std::ptrdiff_t>(from), p.end()));
    };
    auto add = [&](RegRoot r, const std::string& base, const std::string& tail) {
        out.push_back({r, "\\" + base + (tail.empty() ? "" : "\\" + tail)});
    };
    const bool software = p.size() >= 2 && equalsNoCase(p[0], "Software");
    // The size check makes p[1] valid. A path already under Wow6432Node, or HKLM Software alone,
    // gets no further views.
    if (root == RegRoot::LocalMachine && software && !equalsNoCase(p[1], "Wow6432Node")) {
        if (equalsNoCase(p[1], "Classes")) {
            if (p.size() >= 3 && equalsNoCase(p[2], "Wow6432Node"))
                return out;
            add(RegRoot::LocalMachine, p[0] + "\\" + p[1] + "\\Wow6432Node", rest(2));
            add(RegRoot::LocalMachine, p[0] + "\\Wow6432Node\\" + p[1], rest(2));
        } else {
            add(RegRoot::LocalMachine, p[0] + "\\Wow6432Node", rest(1));
        }
    } else if (root == RegRoot::ClassesRoot && !p.empty() && !equalsNoCase(p[0], "Wow6432Node")) {
        add(RegRoot::ClassesRoot, "Wow6432Node", rest(0));
        add(RegRoot::LocalMachine, "Software\\Wow6432Node\\Classes", rest(0));
    }
    return out;
}

std::optional<RegKeyPath> findInstallerKey(RegRoot root, const std::string& path) {
    // A fresh Registry is used for each view, so the caller's open key and root are untouched.
    for (const RegKeyPath& v : installerKeyViews(root, path))
        if (Registry(v.root).keyExists(v.path))
            return v;
    return std::nullopt;
}

std::optional<std::string> readInstallerString(RegRoot root, const std::string& path, const std::string& name) {
    // Only REG_SZ and REG_EXPAND_SZ values come back, because the lookup goes through readString.
    if (auto s = readInstallerSetting(root, path, name))
        return std::move(s->text);
    return std::nullopt;
}

ProgramView programViewOf(const RegKeyPath& where) {
    // A Wow6432Node part at any depth, in any case, marks the 32-bit view.
    for (const std::string& part : parts(where.path))
        if (equalsNoCase(part, "Wow6432Node"))
            return ProgramView::ThirtyTwoBit;
    return ProgramView::Native;
}

std::optional<InstallerSetting> readInstallerSetting(RegRoot root, const std::string& path, const std::string& name) {
    for (const RegKeyPath& v : installerKeyViews(root, path)) {
        Registry reg(v.root);
        // A view whose key is missing, or whose value is missing or not a string, is passed over
        // for the next one.
        if (!reg.openKeyReadOnly(v.path))
            continue;
        if (auto s = reg.readString(name))
            return InstallerSetting{std::move(*s), programViewOf(v)};
    }
    return std::nullopt;
}

std::vector<std::string> installerSubkeyNames(RegRoot root, const std::string& path) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    // Names from all views are merged, deduplicated without case so the first spelling met is
    // kept, then sorted without case.
    for (const RegKeyPath& v : installerKeyViews(root, path)) {
        Registry reg(v.root);
        if (!reg.openKeyReadOnly(v.path))
            continue;
        for (std::string& n : reg.keyNames())
            if (seen.insert(upperAscii(n)).second)
                names.push_back(std::move(n));
    }
    std::stable_sort(names.begin(), names.end(), LessNoCase());
    return names;
}

void Registry::closeKey() {
    current_.clear();
    open_ = false;
}

bool Registry::keyExists(const std::string& path) const {
    // The path is resolved against the open key, which stays as it is. A root with no mapping
    // reports false.
    View v = viewOf(root_, fullPath(path), prefixPath(), ownHivePathCached());
    return v.openable && viewHasKey(v);
}

bool Registry::valueExists(const std::string& name) const {
    // A hive read failure also counts as not existing, and readValue leaves its reason in error_.
    return readValue(name).has_value();
}

std::vector<std::string> Registry::keyNames() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    if (!hasOpenKey())
        return names;
    View v = viewOf(root_, current_, prefixPath(), ownHivePathCached());
    if (!v.openable)
        return names;
    // own marks own-hive layers. Wine's copy of ownChild is skipped, so the own hive's spelling of
    // it is listed.
    auto add = [&](const Layer& l, bool own) {
        readHive(l.file, [&](const Hive& h) {
            for (std::string& n : h.subkeyNames(l.key)) {
                if (!own && !v.ownChild.empty() && equalsNoCase(n, v.ownChild))
                    continue;
                if (seen.insert(upperAscii(n)).second)
                    names.push_back(std::move(n));
            }
        });
    };
    // Read layers go before own-hive keys, so for other duplicates the Wine hive's spelling wins.
    for (const Layer& l : v.read)
        add(l, false);
    for (const Layer& l : v.alsoKeys)
        add(l, true);
    std::stable_sort(names.begin(), names.end(), LessNoCase());
    return names;
}

std::vector<std::string> Registry::valueNames() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    if (!hasOpenKey())
        return names;
    View v = viewOf(root_, current_, prefixPath(), ownHivePathCached());
    if (!v.openable)
        return names;
    // Single-hive views take this path, including HKCU ancestors of the own mount; alsoKeys never
    // add values.
    if (v.read.size() == 1 && !v.runValue) {
        // One hive: its names stand once already, no set of them is needed.
        readHive(v.read.front().file, [&](const Hive& h) { names = h.valueNames(v.read.front().key); });
        return names;
    }
    auto add = [&](const Layer& l, bool runValueOnly) {
        readHive(l.file, [&](const Hive& h) {
            for (std::string& n : h.valueNames(l.key)) {
                // With a Run value, the read layers give every name but Wardmere and the own layer
                // gives only Wardmere, matching where readValue looks.
                if (v.runValue && (equalsNoCase(n, kRunValue) != runValueOnly))
                    continue;
                if (seen.insert(upperAscii(n)).second)
                    names.push_back(std::move(n));
            }
        });
    };
    for (const Layer& l : v.read)
        add(l, false);
    if (v.runValue)
        add(*v.runValue, true);
    // The names are not sorted: they come in hive order, user.reg first for HKEY_CLASSES_ROOT.
    return names;
}

std::optional<RegValue> Registry::readValue(const std::string& name) const {
    if (!hasOpenKey()) {
        error_ = "no key is open";
        return std::nullopt;
    }
    const std::vector<Layer> layers = valueLayers(viewOf(root_, current_, prefixPath(), ownHivePathCached()), name);
    // The first layer that holds the value wins. A hive that cannot be read ends the search with
    // its error instead of trying the next layer.
    for (const Layer& l : layers) {
        std::optional<HiveValue> found;
        std::string err;
        if (!readHive(
                l.file, [&](const Hive& h) { found = h.value(l.key, name); }, &err)) {
            error_ = err;
            return std::nullopt;
        }
        if (found)
            return toRegValue(std::move(*found));
    }
    error_ = "the value \"" + name + "\" does not exist";
    return std::nullopt;
}

bool Registry::writeValue(const std::string& name, const RegValue& value) {
    // For strings only text is written, and any raw data in the value is ignored.
    if (isStringType(value.type))
        return writeText(name, value.type, value.text);
    return writeBytes(name, value.type, toBytes(value));
}

bool Registry::writeValue(const std::string& name, RegValue&& value) {
    const uint32_t type = value.type;
    if (isStringType(type)) {
        // The text is moved out, so the value is left without it.
        const std::string text = std::move(value.text);
        return writeText(name, type, text);
    }
    return writeBytes(name, type, takeBytes(std::move(value)));
}

bool Registry::writeRawValue(const std::string& name, uint32_t type, std::vector<uint8_t> bytes) {
    return writeBytes(name, type, std::move(bytes));
}

bool regStringRoundTrips(const RegValue& value) {
    // Non-strings always pass. A string passes only when encoding its text gives exactly its
    // stored bytes, so writing the text back would store the same bytes.
    return !isStringType(value.type) || encodeRegString(value.type, value.text) == value.data;
}

std::string Registry::spelledPath() const {
    std::string out;
    // A second Registry walks from the root one part at a time, opening each parent to list its
    // children.
    Registry walker(root_);
    for (const std::string& part : parts(current_)) {
        std::string spelled = part;
        if (walker.openKeyReadOnly("\\" + out)) {
            // An exact spelling wins, as when the key was opened.
            const std::vector<std::string> names = walker.keyNames();
            // With no exact match, the first case-insensitive match in the sorted list is taken. A
            // part that is not listed, or whose parent will not open, keeps its given spelling.
            if (std::find(names.begin(), names.end(), part) == names.end())
                for (const std::string& n : names)
                    if (equalsNoCase(n, part)) {
                        spelled = n;
                        break;
                    }
        }
        out += (out.empty() ? "" : "\\") + spelled;
    }
    return out;
}

bool Registry::writeBytes(const std::string& name, uint32_t type, std::vector<uint8_t> bytes) {
    return writeEdit(name,
                     [&](Hive& h, const std::string& key) { return h.setValue(key, name, type, std::move(bytes)); });
}

bool Registry::writeText(const std::string& name, uint32_t type, const std::string& text) {
    // Strings go into the hive without their UTF-16 bytes.
    return writeEdit(name, [&](Hive& h, const std::string& key) { return h.setString(key, name, type, text); });
}

bool Registry::holdForChange() {
    // An edit that changes nothing still takes the lock (kept by an open batch) and re-reads
    // the file when it changed on disk.
    if (writeEdit("", [](Hive&, const std::string&) { return false; }))
        return true;
    // writeEdit's text is "cannot write the value \"\": <reason>". Keeping the part from the first
    // ": " restates it for the key. "no key is open" has no such part and stays as it is.
    const size_t why = error_.find(": ");
    if (why != std::string::npos)
        error_ = "cannot change the key " + rootName(root_) + "\\" + current_ + error_.substr(why);
    return false;
}

bool Registry::writeEdit(const std::string& name, const std::function<bool(Hive&, const std::string&)>& edit) {
    error_.clear();
    // The root itself takes no values, which also covers a key opened at the root.
    if (!hasOpenKey() || current_.empty()) {
        error_ = hasOpenKey() ? "values cannot be written at the root" : "no key is open";
        return false;
    }
    View v = viewOf(root_, current_, prefixPath(), ownHivePathCached());
    if (!v.openable) {
        error_ = rootName(root_) + " cannot be opened";
        return false;
    }
    // The layer is chosen by value name, so the Run value on the Run key is written to the own
    // hive.
    const Layer& target = valueLayer(v, name);
    std::string err;
    bool ok = editHive(
        target.file, [&](Hive& h) { return edit(h, target.key); }, &err);
    if (!ok)
        error_ = "cannot write the value \"" + name + "\": " + err;
    return ok;
}

std::optional<std::string> Registry::readString(const std::string& name) const {
    // As readValue() and a check of the type, but the text is read without the value's bytes.
    if (!hasOpenKey()) {
        error_ = "no key is open";
        return std::nullopt;
    }
    const std::vector<Layer> layers = valueLayers(viewOf(root_, current_, prefixPath(), ownHivePathCached()), name);
    // Unlike readValue, a value of another type in an earlier layer ends the search instead of
    // passing to the next layer.
    for (const Layer& l : layers) {
        bool found = false;
        uint32_t type = 0;
        std::string text, err;
        if (!readHive(
                l.file, [&](const Hive& h) { found = h.stringValue(l.key, name, type, text); }, &err)) {
            error_ = err;
            return std::nullopt;
        }
        if (!found)
            continue;
        // REG_MULTI_SZ is refused, like any non-string type.
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            error_ = "the value \"" + name + "\" is not a string";
            return std::nullopt;
        }
        // Text ends at the first NUL, e.g. "abc\0" gives "abc". With no NUL, find gives npos and
        // min keeps the whole text.
        text.resize(std::min(text.find('\0'), text.size()));
        return text;
    }
    error_ = "the value \"" + name + "\" does not exist";
    return std::nullopt;
}

std::optional<int32_t> Registry::readInteger(const std::string& name) const {
    auto v = ofType(readValue(name), name, "a DWORD", error_,
                    [](const RegValue& r) { return r.type == REG_DWORD && r.data.size() == 4; });
    if (!v)
        return std::nullopt;
    return static_cast<int32_t>(v->dword);
}

std::optional<bool> Registry::readBool(const std::string& name) const {
    auto v = readInteger(name);
    if (!v)
        return std::nullopt;
    // Any nonzero DWORD reads as true.
    return *v != 0;
}

std::optional<std::vector<uint8_t>> Registry::readBinary(const std::string& name) const {
    // Any type other than the two plain string types and DWORD passes, REG_MULTI_SZ included, and
    // its raw bytes are returned.
    auto v = ofType(readValue(name), name, "binary", error_, [](const RegValue& r) {
        return r.type != REG_SZ && r.type != REG_EXPAND_SZ && r.type != REG_DWORD;
    });
    if (!v)
        return std::nullopt;
    return v->data;
}

std::optional<double> Registry::readDateTime(const std::string& name) const {
    auto v = ofType(readValue(name), name, "a date", error_,
                    [](const RegValue& r) { return r.type == REG_BINARY && r.data.size() == 8; });
    if (!v)
        return std::nullopt;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | v->data[size_t(i)];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool Registry::writeString(const std::string& name, const std::string& value) {
    return writeText(name, REG_SZ, value);
}

bool Registry::writeExpandString(const std::string& name, const std::string& value) {
    return writeText(name, REG_EXPAND_SZ, value);
}

bool Registry::writeInteger(const std::string& name, int32_t value) {
    RegValue v;
    v.type = REG_DWORD;
    // data stays empty, so toBytes builds the four little-endian bytes from dword.
    v.dword = static_cast<uint32_t>(value);
    return writeValue(name, v);
}

bool Registry::writeBool(const std::string& name, bool value) {
    return writeInteger(name, value ? 1 : 0);
}

bool Registry::writeBinary(const std::string& name, const std::vector<uint8_t>& value) {
    return writeBytes(name, REG_BINARY, value);
}

bool Registry::writeDateTime(const std::string& name, double value) {
    // The reverse of readDateTime: the double's bits are stored as eight little-endian bytes,
    // REG_BINARY.
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::vector<uint8_t> b(8);
    for (size_t i = 0; i < 8; ++i)
        b[i] = uint8_t(bits >> (8 * i));
    return writeBinary(name, b);
}

bool Registry::deleteValue(const std::string& name) {
    error_.clear();
    if (!hasOpenKey()) {
        error_ = "no key is open";
        return false;
    }
    View v = viewOf(root_, current_, prefixPath(), ownHivePathCached());
    if (!v.openable) {
        error_ = rootName(root_) + " cannot be opened";
        return false;
    }
    const Layer& target = valueLayer(v, name);
    bool existed = false;
    // Existence is checked only in the write target. A value seen through another read layer, such
    // as user.reg under HKEY_CLASSES_ROOT, is reported missing, and so is a value whose hive
    // cannot be read.
    readHive(target.file, [&](const Hive& h) { existed = h.value(target.key, name).has_value(); });
    if (!existed) {
        error_ = "the value \"" + name + "\" does not exist";
        return false;
    }
    std::string err;
    bool ok = editHive(
        target.file, [&](Hive& h) { return h.deleteValue(target.key, name); }, &err);
    if (!ok)
        error_ = "cannot delete the value \"" + name + "\": " + err;
    return ok;
}

bool Registry::deleteKey(const std::string& path) {
    error_.clear();
    const std::string full = fullPath(path);
    View v = viewOf(root_, full, prefixPath(), ownHivePathCached());
    if (!v.openable || full.empty()) {
        error_ = "cannot delete " + rootName(root_) + "\\" + full;
        return false;
    }
    // The write layer and each own-hive layer are tried; other read layers, like user.reg's class
    // keys, are left as they are.
    std::vector<Layer> targets = {v.write};
    for (const Layer& l : v.alsoKeys)
        targets.push_back(l);
    bool any = false;
    for (const Layer& l : targets) {
        if (!layerHasKey(l))
            continue;
        std::string err;
        bool ok = editHive(
            l.file, [&](Hive& h) { return h.deleteKey(l.key); }, &err);
        // The first failed edit stops the loop, and deletions already done in earlier layers
        // remain.
        if (!ok) {
            error_ = "cannot delete the key " + rootName(root_) + "\\" + full + ": " + err;
            return false;
        }
        any = true;
    }
    // Success means the key was removed from at least one layer.
    if (!any)
        error_ = "the key " + rootName(root_) + "\\" + full + " does not exist";
    return any;
}

RegistryBatch::RegistryBatch() : batch_(std::make_unique<HiveBatch>()) {}
RegistryBatch::~RegistryBatch() = default;

bool RegistryBatch::holdWineHives() {
    error_.clear();
    const fs::path prefix = prefixDir();
    // system.reg is held first. When that fails, user.reg is not tried, and error_ holds the
    // reason.
    return batch_->hold(prefix / "system.reg", &error_) && batch_->hold(prefix / "user.reg", &error_);
}

bool RegistryBatch::commit() {
    error_.clear();
    // error_ holds the reason when commit fails.
    return batch_->commit(&error_);
}

}  // namespace plat
