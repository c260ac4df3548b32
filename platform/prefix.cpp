/*
 * Chooses the Wine prefix the program works on and, when there is none, builds a minimal one.
 * prefixDir takes WINEPREFIX when it is set; otherwise it asks defaultPrefixFor and, for the
 * program's own default folder, calls ensurePrefixSkeleton. That function creates the folders and
 * the dosdevices links, then writes three registry hives whose text comes from userHive,
 * userDefaultHive and systemHive. Each hive goes through writeIfMissing, so a process starting at
 * the same time sees either no file or a whole one. system.reg is written last and marks a
 * finished prefix.
 */
#include "platform/prefix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace plat {
namespace {

// An empty variable counts as unset, so HOME="" falls through to the default just like a missing
// HOME.
std::string envOr(const char* name, const std::string& def) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : def;
}

// HOME comes first, then the password entry of the real user id, and "/" last, so the result is
// never empty.
fs::path homeDir() {
    std::string home = envOr("HOME", "");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    }
    return home.empty() ? fs::path("/") : fs::path(home);
}

// Hive text escapes '\' and '"' inside key names and strings.
std::string regEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

struct Folder {
    const char* name;  // value name under Shell Folders
    const char* rel;   // below the profile (or absolute when `absolute`)
    bool absolute = false;
};

// The user's special folders as Wine sets them up.
const Folder kUserFolders[] = {
    {"AppData", "AppData\\Roaming"},
    {"Cache", "AppData\\Local\\Microsoft\\Windows\\INetCache"},
    {"Cookies", "AppData\\Local\\Microsoft\\Windows\\INetCookies"},
    {"Desktop", "Desktop"},
    {"Favorites", "Favorites"},
    {"Fonts", "C:\\windows\\Fonts", true},
    {"History", "AppData\\Local\\Microsoft\\Windows\\History"},
    {"Local AppData", "AppData\\Local"},
    {"My Music", "Music"},
    {"My Pictures", "Pictures"},
    {"My Videos", "Videos"},
    {"NetHood", "AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts"},
    {"Personal", "Documents"},
    {"PrintHood", "AppData\\Roaming\\Microsoft\\Windows\\Printer Shortcuts"},
    {"Programs", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {"Recent", "AppData\\Roaming\\Microsoft\\Windows\\Recent"},
    {"SendTo", "AppData\\Roaming\\Microsoft\\Windows\\SendTo"},
    {"Start Menu", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {"Startup", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
    {"Templates", "AppData\\Roaming\\Microsoft\\Windows\\Templates"},
};

// The section header of a hive: the escaped key name in brackets, followed by the time stamp.
std::string keyLine(const std::string& key, long stamp) {
    return "[" + regEscape(key) + "] " + std::to_string(stamp) + "\n";
}

std::string shellFolderSections(const std::string& user, long stamp) {
    const std::string profile = "C:\\users\\" + user;
    std::string s = keyLine("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", stamp);
    for (const Folder& f : kUserFolders) {
        std::string v = f.absolute ? std::string(f.rel) : profile + "\\" + f.rel;
        s += "\"" + regEscape(f.name) + "\"=\"" + regEscape(v) + "\"\n";
    }
    s += "\n" + keyLine("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", stamp);
    for (const Folder& f : kUserFolders) {
        std::string v = f.absolute ? std::string(f.rel) : std::string("%USERPROFILE%\\") + f.rel;
        s += "\"" + regEscape(f.name) + "\"=str(2):\"" + regEscape(v) + "\"\n";
    }
    s += "\n";
    return s;
}

// TEMP and TMP point at the profile's Temp folder, which ensurePrefixSkeleton creates. The user
// SID in the header is the same one systemHive gives the ProfileList key.
std::string userHive(const std::string& user, long stamp) {
    const std::string temp = "C:\\users\\" + user + "\\Temp";
    std::string s =
        "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n";
    s += keyLine("Environment", stamp);
    s += "\"TEMP\"=\"" + regEscape(temp) + "\"\n";
    s += "\"TMP\"=\"" + regEscape(temp) + "\"\n\n";
    s += shellFolderSections(user, stamp);
    return s;
}

// The .Default hive carries the same folder values, so they also point into this user's profile.
std::string userDefaultHive(const std::string& user, long stamp) {
    std::string s = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\.Default\n\n#arch=win64\n\n";
    s += shellFolderSections(user, stamp);
    return s;
}

// The literals are already in hive form: the C++ text "\\\\" writes two backslashes, which the
// hive reads as one. The Wine\Drives key is written with no values.
std::string systemHive(const std::string& user, long stamp) {
    std::string s = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";
    s += keyLine("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", stamp);
    s += "\"Common AppData\"=\"C:\\\\ProgramData\"\n";
    s += "\"Common Desktop\"=\"C:\\\\users\\\\Public\\\\Desktop\"\n";
    s += "\"Common Documents\"=\"C:\\\\users\\\\Public\\\\Documents\"\n";
    s += "\"Common Programs\"=\"C:\\\\ProgramData\\\\Microsoft\\\\Windows\\\\Start Menu\\\\Programs\"\n";
    s += "\"Common Start Menu\"=\"C:\\\\ProgramData\\\\Microsoft\\\\Windows\\\\Start Menu\"\n\n";
    s += keyLine("Software\\Microsoft\\Windows\\CurrentVersion", stamp);
    s += "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\n";
    s += "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n\n";
    s += keyLine("Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-0-0-0-1000", stamp);
    s += "\"ProfileImagePath\"=\"C:\\\\users\\\\" + regEscape(user) + "\"\n\n";
    s += keyLine("System\\CurrentControlSet\\Control\\Session Manager\\Environment", stamp);
    s += "\"ComSpec\"=str(2):\"%SystemRoot%\\\\system32\\\\cmd.exe\"\n";
    s += "\"PATH\"=str(2):\"%SystemRoot%\\\\system32;%SystemRoot%;%SystemRoot%\\\\system32\\\\wbem\"\n";
    s += "\"TEMP\"=str(2):\"%SystemRoot%\\\\temp\"\n";
    s += "\"TMP\"=str(2):\"%SystemRoot%\\\\temp\"\n";
    s += "\"windir\"=str(2):\"%SystemRoot%\"\n\n";
    s += keyLine("Software\\Wine\\Drives", stamp);
    s += "\n";
    return s;
}

// Written under a temporary name and linked into place, so that a process starting at the same
// time never reads half a hive and an existing hive is never replaced. `written` tells whether
// this call put the file in place.
bool writeIfMissing(const fs::path& file, const std::string& text, std::string* error, bool* written = nullptr) {
    // An existing file is never touched and counts as success; in that case `written` is left as
    // it was.
    std::error_code ec;
    if (fs::exists(file, ec))
        return true;
    // mkstemp replaces the six X's with a unique suffix. The temporary file sits next to the
    // target, so link() works within one file system.
    std::string tmp = file.string() + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    bool ok = fd >= 0;
    if (ok) {
        // The umask can only be read by setting it, so it is set to 0 and put straight back.
        // mkstemp creates the file as 0600; fchmod gives it the mode an ordinary create would, for
        // example 0644 under umask 022.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        size_t done = 0;
        // A write may take fewer bytes than asked for, so the loop goes on from `done`. A return
        // of 0 or -1 ends the loop as a failure.
        while (ok && done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            ok = n > 0;
            done += ok ? static_cast<size_t>(n) : 0;
        }
        ok = (::close(fd) == 0) && ok;
        // link() fails with EEXIST when another process put its hive in place first. That still
        // counts as success, with `written` false, so only one process reports that it created the
        // file. The temporary name is unlinked in every case.
        const bool linked = ok && ::link(tmp.c_str(), file.c_str()) == 0;
        ok = ok && (linked || errno == EEXIST);
        if (written)
            *written = linked;
        ::unlink(tmp.c_str());
    }
    if (!ok && error)
        *error = "cannot write " + file.string();
    return ok;
}

// is_symlink is asked as well because exists follows the link and reports false for a link whose
// target is missing. Such a link is left as it is.
bool linkIfMissing(const fs::path& link, const fs::path& target, std::string* error) {
    std::error_code ec;
    if (fs::is_symlink(link, ec) || fs::exists(link, ec))
        return true;
    // The target is stored as given, so "../drive_c" is read relative to the dosdevices folder.
    fs::create_directory_symlink(target, link, ec);
    if (ec) {
        if (error)
            *error = "cannot link " + link.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

// The login name from the password entry of the real user id, else $USER, else "user".
std::string prefixUserName() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    return envOr("USER", "user");
}

bool ensurePrefixSkeleton(const fs::path& dir, std::string* error, bool* created) {
    if (created)
        *created = false;
    const std::string user = prefixUserName();
    // One time stamp is shared by every key of all three hives.
    const long stamp = static_cast<long>(std::time(nullptr));
    std::error_code ec;

    const fs::path driveC = dir / "drive_c";
    const fs::path profile = driveC / "users" / user;
    const fs::path folders[] = {
        dir / "dosdevices",
        driveC / "windows" / "system32",
        driveC / "windows" / "temp",
        driveC / "windows" / "Fonts",
        driveC / "Program Files" / "Common Files",
        driveC / "ProgramData",
        driveC / "users" / "Public" / "Desktop",
        driveC / "users" / "Public" / "Documents",
        profile / "Temp",
        profile / "Desktop",
        profile / "Documents",
        profile / "Favorites",
        profile / "Music",
        profile / "Pictures",
        profile / "Videos",
        profile / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp",
        profile / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Recent",
        profile / "AppData" / "Roaming" / "Microsoft" / "Windows" / "SendTo",
        profile / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Templates",
        profile / "AppData" / "Local" / "Microsoft" / "Windows" / "History",
    };
    // create_directories also makes the parents and reports no error for folders that already
    // exist, so a rerun on a finished prefix changes nothing here. The first failure stops the
    // function and puts that path in `error`.
    for (const fs::path& f : folders) {
        fs::create_directories(f, ec);
        if (ec) {
            if (error)
                *error = "cannot create " + f.string() + ": " + ec.message();
            return false;
        }
    }
    // && stops at the first step that fails, and the later links and hives are then left unmade.
    return linkIfMissing(dir / "dosdevices" / "c:", "../drive_c", error) &&
           linkIfMissing(dir / "dosdevices" / "z:", "/", error) &&
           writeIfMissing(dir / "user.reg", userHive(user, stamp), error) &&
           writeIfMissing(dir / "userdef.reg", userDefaultHive(user, stamp), error) &&
           // Last: a process that finds system.reg finds a whole prefix.
           writeIfMissing(dir / "system.reg", systemHive(user, stamp), error, created);
}

fs::path prefixDir() {
    std::string env = envOr("WINEPREFIX", "");
    if (!env.empty()) {
        // Every path look-up asks for the prefix: an absolute one is normalised once per value.
        thread_local std::string lastEnv;
        thread_local fs::path lastDir;
        // The cache is thread_local, so it needs no lock. It is used only when the variable holds
        // the same text as on the previous call.
        if (env == lastEnv && !lastDir.empty())
            return lastDir;
        if (fs::path(env).is_absolute()) {
            lastDir = fs::path(env).lexically_normal();
            lastEnv = env;
            return lastDir;
        }
        // A relative value is made absolute against the current folder on every call and is not
        // cached. If that fails, the relative path itself is normalised.
        std::error_code ec;
        fs::path abs = fs::absolute(fs::path(env), ec);
        return (ec ? fs::path(env) : abs).lexically_normal();
    }
    const fs::path home = homeDir();
    const fs::path chosen = defaultPrefixFor(home, envOr("XDG_DATA_HOME", ""));
    std::error_code ec;
    bool created = false;
    // Nothing is created when ~/.wine was chosen or when system.reg already exists. `created` is
    // true only when this call linked system.reg, so of several processes starting together, only
    // one prints the message.
    if (chosen != home / ".wine" && !fs::exists(chosen / "system.reg", ec) &&
        ensurePrefixSkeleton(chosen, nullptr, &created) && created) {
        // Said once, by the process that made it: a user who expected their mail client's
        // prefix learns why Kestrune finds none.
        std::fprintf(stderr,
                     "Kestrune: WINEPREFIX is not set and ~/.wine does not exist: made an empty Wine prefix at %s; "
                     "it holds no mail client (start Kestrune with WINEPREFIX=<the prefix your mail client is "
                     "installed in>).\n",
                     chosen.c_str());
        std::fflush(stderr);
    }
    return chosen;
}

fs::path defaultPrefixFor(const fs::path& home, const std::string& xdgDataHome) {
    std::error_code ec;
    if (!home.empty() && fs::is_directory(home / ".wine", ec))
        return home / ".wine";
    // With home /home/ann and no XDG_DATA_HOME, the base is /home/ann/.local/share; an ~/.wine
    // folder that exists wins over both.
    const fs::path base = xdgDataHome.empty() ? home / ".local" / "share" : fs::path(xdgDataHome);
    return base / "kestrune" / "prefix";
}

// This goes through prefixDir, so with no WINEPREFIX and no ~/.wine, the first call can create the
// default prefix.
fs::path ownHivePath() {
    return prefixDir() / "kestrune.reg";
}

}  // namespace plat
