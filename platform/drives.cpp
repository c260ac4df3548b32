// Drives of the prefix, the special folders that come from its environment, and %NAME% expansion.
#include "platform/paths.h"

#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/strutil.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <sys/statvfs.h>
#include <system_error>

namespace fs = std::filesystem;

namespace plat {
namespace {

// Upper-cases the letter and adds ":\", so 'c' gives "C:\", the form resolvePath is given below.
std::string driveRoot(char letter) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":\\";
}

// Returns nullopt when the key cannot be opened read-only; otherwise whatever readString gives for
// the value name.
std::optional<std::string> registryString(RegRoot root, const std::string& key, const std::string& name) {
    Registry reg(root);
    if (!reg.openKeyReadOnly(key))
        return std::nullopt;
    return reg.readString(name);
}

const char* const kCurrentVersion = "\\Software\\Microsoft\\Windows\\CurrentVersion";

// A folder of HKLM\Software\Microsoft\Windows\CurrentVersion, as Wine sets the program-files
// variables from it; `fallback` when the value is missing or empty.
std::string currentVersionFolder(const char* value, const char* fallback) {
    // Whitespace is trimmed before the empty check, so a value of only blanks falls back too; a
    // kept value loses its trailing backslash.
    std::string v = trim(registryString(RegRoot::LocalMachine, kCurrentVersion, value).value_or(""));
    return v.empty() ? std::string(fallback) : excludeTrailingBackslash(v);
}

// The variables every process of the prefix has, whatever the registry's environment says.
std::optional<std::string> builtinVariable(const std::string& name, ProgramView view) {
    // The lambdas below capture user and profile by reference; they are only called inside this
    // function, while both still live.
    const std::string user = prefixUserName();
    const std::string profile = "C:\\users\\" + user;
    const bool wow = view == ProgramView::ThirtyTwoBit;
    struct Var {
        const char* name;
        std::function<std::string()> value;
    };
    // The registry folders are read lazily: only the matching entry's value() runs, so looking up
    // USERNAME opens no registry key.
    const auto programFiles = [] { return currentVersionFolder("ProgramFilesDir", "C:\\Program Files"); };
    const auto programFiles86 = [] { return currentVersionFolder("ProgramFilesDir (x86)", "C:\\Program Files (x86)"); };
    const auto common = [] { return currentVersionFolder("CommonFilesDir", "C:\\Program Files\\Common Files"); };
    const auto common86 = [] {
        return currentVersionFolder("CommonFilesDir (x86)", "C:\\Program Files (x86)\\Common Files");
    };
    // In the 32-bit view ProgramFiles and CommonProgramFiles give the (x86) folders, while the
    // W6432 names give the plain ones in either view.
    const Var vars[] = {
        {"USERPROFILE", [&] { return profile; }},
        {"APPDATA", [&] { return profile + "\\AppData\\Roaming"; }},
        {"LOCALAPPDATA", [&] { return profile + "\\AppData\\Local"; }},
        {"USERNAME", [&] { return user; }},
        {"HOMEDRIVE", [] { return std::string("C:"); }},
        {"HOMEPATH", [&] { return "\\users\\" + user; }},
        {"SystemDrive", [] { return std::string("C:"); }},
        {"SystemRoot", [] { return std::string("C:\\windows"); }},
        {"windir", [] { return std::string("C:\\windows"); }},
        {"ProgramData", [] { return std::string("C:\\ProgramData"); }},
        {"ALLUSERSPROFILE", [] { return std::string("C:\\ProgramData"); }},
        {"PUBLIC", [] { return std::string("C:\\users\\Public"); }},
        {"ProgramFiles", wow ? std::function<std::string()>(programFiles86) : programFiles},
        {"ProgramFiles(x86)", programFiles86},
        {"ProgramW6432", programFiles},
        {"CommonProgramFiles", wow ? std::function<std::string()>(common86) : common},
        {"CommonProgramFiles(x86)", common86},
        {"CommonProgramW6432", common},
    };
    // Names match without regard to case and the first match wins; "appdata" gives the profile
    // folder followed by "\AppData\Roaming".
    for (const Var& v : vars)
        if (equalsNoCase(name, v.name))
            return v.value();
    return std::nullopt;
}

// Built-ins come first, so neither registry environment can override them; the user's Environment
// key is searched before the machine's.
std::optional<std::string> variable(const std::string& name, ProgramView view) {
    if (auto v = builtinVariable(name, view))
        return v;
    if (auto v = registryString(RegRoot::CurrentUser, "\\Environment", name))
        return v;
    return registryString(RegRoot::LocalMachine, "\\System\\CurrentControlSet\\Control\\Session Manager\\Environment",
                          name);
}

std::string expand(const std::string& text, ProgramView view, int depth) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find('%', i);
        if (open == std::string::npos)
            break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos)
            break;
        out.append(text, i, open - i);
        const std::string name = text.substr(open + 1, close - open - 1);
        // "%%" gives an empty name, which is never looked up and stays as text.
        std::optional<std::string> value = name.empty() ? std::nullopt : variable(name, view);
        if (value) {
            // Values may refer to other variables (TEMP=%USERPROFILE%\Temp); a loop stops here.
            out += depth < 8 ? expand(*value, view, depth + 1) : *value;
            i = close + 1;
        } else {
            // Unknown names stay; the closing '%' may open the next reference.
            out.append(text, open, close - open);
            // Keeps the '%' and the name but resumes at the closing '%': with X unknown,
            // "%X%USERPROFILE%" gives "%X" followed by the expanded profile.
            i = close;
        }
    }
    // After a break, i is the first character not yet copied, so an unmatched '%' and everything
    // after it stay as written.
    out.append(text, std::min(i, text.size()), std::string::npos);
    return out;
}

}  // namespace

std::string expandEnvironmentStrings(const std::string& text, ProgramView view) {
    return expand(text, view, 0);
}

std::string programFilesFolder(ProgramView view) {
    // The built-in table always holds ProgramFiles, so this follows the same view-dependent choice
    // as %ProgramFiles%.
    return builtinVariable("ProgramFiles", view).value_or("");
}

DriveType driveType(char letter) {
    // A letter whose root does not resolve, or is not a directory, counts as having no root.
    std::optional<fs::path> root = resolvePath(driveRoot(letter));
    std::error_code ec;
    if (!root || !fs::is_directory(*root, ec))
        return DriveType::NoRootDir;
    // The value name is the lowercase letter with ':'; its value is trimmed and lowercased, and
    // any unknown or missing type means Fixed.
    const std::string key(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
    const std::string type =
        lowerAscii(trim(registryString(RegRoot::LocalMachine, "\\Software\\Wine\\Drives", key + ":").value_or("")));
    if (type == "floppy")
        return DriveType::Removable;
    if (type == "cdrom")
        return DriveType::CdRom;
    if (type == "network")
        return DriveType::Remote;
    if (type == "ramdisk")
        return DriveType::RamDisk;
    return DriveType::Fixed;
}

std::optional<uint64_t> diskFree(char letter) {
    std::optional<fs::path> root = resolvePath(driveRoot(letter));
    struct statvfs vfs {};
    if (!root || ::statvfs(root->c_str(), &vfs) != 0)
        return std::nullopt;
    // f_bavail counts the blocks free to unprivileged users; multiplied by the fragment size it
    // gives bytes.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

std::vector<char> drives() {
    std::vector<char> out;
    std::error_code ec;
    // A missing or unreadable dosdevices folder gives an empty list; an error while iterating also
    // ends the loop through ec.
    fs::directory_iterator it(prefixDir() / "dosdevices", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // Only two-character names of a lowercase letter and ':' count; the letters are returned
        // uppercase and sorted.
        if (n.size() == 2 && n[1] == ':' && n[0] >= 'a' && n[0] <= 'z')
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(n[0]))));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string tempDir() {
    // A missing or blank TEMP, or an expansion shorter than three characters or without ':' in
    // second place (a relative path, say), falls back to C:\windows\temp.
    std::string temp = trim(registryString(RegRoot::CurrentUser, "\\Environment", "TEMP").value_or(""));
    if (!temp.empty())
        temp = excludeTrailingBackslash(expandEnvironmentStrings(temp));
    // Only a full Windows path will do as the work folder.
    if (temp.size() < 3 || temp[1] != ':')
        return "C:\\windows\\temp";
    return temp;
}

std::string windowsDir() {
    return "C:\\windows";
}

}  // namespace plat
