/*
 * Gives tests a throwaway Wine prefix and ways to fill it. FixturePrefix creates a temporary
 * folder with the prefix skeleton and points WINEPREFIX at it for its lifetime. On destruction it
 * restores the previous value and deletes the folder. Registry text is merged into user.reg or
 * system.reg by mergeHiveText, which edits the hive line by line: sections are matched by key
 * name, and values are replaced or appended by value name. Files are written under a temporary
 * name and renamed into place, and setup problems become non-fatal gtest failures so the test goes
 * on running.
 */
#include "tests/support/fixture_prefix.h"

#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/strutil.h"
#include "tests/support/host_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace ktest {
namespace {

// getline drops the newline and this drops a CR before it, so CRLF and LF text split alike. A
// final newline adds no empty line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool isKeyLine(const std::string& line) {
    return !line.empty() && line[0] == '[';
}

// The key name of a "[name] stamp" line (escapes kept), and where its closing bracket is.
std::string keyName(const std::string& line, size_t* close = nullptr) {
    // A backslash skips the next character, so an escaped ']' does not close the name. With no ']'
    // at all, close ends up at the line's length.
    size_t i = 1;
    while (i < line.size() && line[i] != ']') {
        if (line[i] == '\\')
            ++i;
        ++i;
    }
    if (close)
        *close = i;
    // For example, "[Key] 17" yields Key, with close at 4.
    return line.substr(1, std::min(i, line.size()) - 1);
}

// The value name of a value line ("\"Name\"=..." or "@=..."), "" for other lines.
std::string valueName(const std::string& line) {
    // The default value is keyed as "@".
    if (line.rfind("@=", 0) == 0)
        return "@";
    if (line.empty() || line[0] != '"')
        return {};
    size_t i = 1;
    while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\')
            ++i;
        ++i;
    }
    // The name comes back with its quotes, so the line "Path"="x" gives "Path", and comparisons
    // include the quotes on both sides.
    return line.substr(0, std::min(i + 1, line.size()));
}

// One value with its continuation lines (hex data ending in '\').
struct Entry {
    std::string name;
    std::vector<std::string> lines;
};

// Every line in [begin, end) starts an entry; blank and comment lines get an empty name. A line
// ending in '\' pulls the following lines in, but never past `end`.
std::vector<Entry> entriesOf(const std::vector<std::string>& lines, size_t begin, size_t end) {
    std::vector<Entry> out;
    for (size_t i = begin; i < end; ++i) {
        Entry e{valueName(lines[i]), {lines[i]}};
        while (!lines[i].empty() && lines[i].back() == '\\' && i + 1 < end)
            e.lines.push_back(lines[++i]);
        out.push_back(std::move(e));
    }
    return out;
}

// A key line with nothing after its ']' gets a " 0" stamp, as key lines of a Wine hive carry a
// number after the name.
std::string withStamp(const std::string& header) {
    size_t close = 0;
    keyName(header, &close);
    if (close + 1 >= header.size())
        return header + " 0";
    return header;
}

void setupFailure(const std::string& what) {
    ADD_FAILURE() << "fixture prefix: " << what;
}

// A new file replaces the old one, so that readers that keep a file's identity see the change.
void writeAll(const fs::path& p, const std::string& text) {
    const fs::path tmp = p.string() + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            setupFailure("cannot write " + p.string());
            return;
        }
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    if (ec)
        setupFailure("cannot replace " + p.string() + ": " + ec.message());
}

}  // namespace

std::string mergeHiveText(const std::string& hive, const std::string& sections) {
    std::vector<std::string> lines = splitLines(hive);
    const std::vector<std::string> add = splitLines(sections);

    size_t i = 0;
    // Lines before the first key, such as a REGEDIT4 header, are skipped.
    while (i < add.size() && !isKeyLine(add[i]))
        ++i;
    while (i < add.size()) {
        const std::string header = withStamp(add[i]);
        const std::string key = keyName(header);
        size_t j = i + 1;
        while (j < add.size() && !isKeyLine(add[j]))
            ++j;
        std::vector<Entry> values;
        // Only named values and '#' lines are kept; blank lines and any other text of the added
        // section are dropped.
        for (Entry& e : entriesOf(add, i + 1, j))
            if (!e.name.empty() || (!e.lines[0].empty() && e.lines[0][0] == '#'))
                values.push_back(std::move(e));
        i = j;

        size_t h = 0;
        // Key names are compared without regard to case, with their escapes included.
        while (h < lines.size() && !(isKeyLine(lines[h]) && plat::equalsNoCase(keyName(lines[h]), key)))
            ++h;
        // A new key is appended at the end, after a blank separator, with all its kept lines ('#'
        // lines included) followed by a blank line.
        if (h == lines.size()) {
            if (!lines.empty() && !lines.back().empty())
                lines.emplace_back();
            lines.push_back(header);
            for (const Entry& e : values)
                lines.insert(lines.end(), e.lines.begin(), e.lines.end());
            lines.emplace_back();
            continue;
        }
        for (const Entry& e : values) {
            if (e.name.empty())
                continue;  // option lines of a key already present stay as they are
            // The section end is found again for each value, since an earlier insertion moves it.
            size_t end = h + 1;
            while (end < lines.size() && !isKeyLine(lines[end]))
                ++end;
            // Find the value in the section, keeping track of where its lines are.
            size_t pos = h + 1;
            bool replaced = false;
            // `pos` tracks the first line of each old entry, so a multi-line old value is replaced
            // whole even when the new one has a different number of lines.
            for (const Entry& old : entriesOf(lines, h + 1, end)) {
                if (!old.name.empty() && plat::equalsNoCase(old.name, e.name)) {
                    lines.erase(lines.begin() + static_cast<long>(pos),
                                lines.begin() + static_cast<long>(pos + old.lines.size()));
                    lines.insert(lines.begin() + static_cast<long>(pos), e.lines.begin(), e.lines.end());
                    replaced = true;
                    break;
                }
                pos += old.lines.size();
            }
            if (!replaced) {
                // The value goes before the section's trailing blank lines, so the blank separator
                // before the next key stays last.
                size_t at = end;
                while (at > h + 1 && lines[at - 1].empty())
                    --at;
                lines.insert(lines.begin() + static_cast<long>(at), e.lines.begin(), e.lines.end());
            }
        }
    }

    // Lines are joined with LF only, whatever line ends the input used.
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// Characters other than letters, digits, '-' and '_' become '_', so "my tag" gives "my_tag" and
// the tag can sit inside the path and mkdtemp pattern.
fs::path makeTempDir(const std::string& tag) {
    std::string safe;
    for (char c : tag)
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    std::string pattern = (base / ("kestrune-" + safe + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place inside `pattern`, which then holds the created folder's
    // path. On failure, the failure is recorded and an empty path is returned.
    if (!mkdtemp(pattern.data())) {
        setupFailure("cannot create a temporary folder under " + base.string());
        return {};
    }
    return fs::path(pattern);
}

FixturePrefix::FixturePrefix() {
    // The old value is saved before anything changes, so the destructor can restore it exactly,
    // including its absence.
    if (const char* old = std::getenv("WINEPREFIX")) {
        hadPrefix_ = true;
        savedPrefix_ = old;
    }
    dir_ = makeTempDir("prefix");
    std::string error;
    // A failed skeleton only records a failure; WINEPREFIX still points at the folder.
    if (!plat::ensurePrefixSkeleton(dir_, &error))
        setupFailure(error);
    setenv("WINEPREFIX", dir_.c_str(), 1);
}

FixturePrefix::~FixturePrefix() {
    // The environment is restored first, even when the folder was never created.
    if (hadPrefix_)
        setenv("WINEPREFIX", savedPrefix_.c_str(), 1);
    else
        unsetenv("WINEPREFIX");
    if (dir_.empty())
        return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (ec) {
        // A test may leave read-only folders behind: open them up and try again.
        for (auto it = fs::recursive_directory_iterator(dir_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
}

void FixturePrefix::addReg(const fs::path& hive, const std::string& sections) {
    // The whole hive is read, merged and written back, so each call replaces the file once.
    writeAll(hive, mergeHiveText(ktest::readHostFile(hive), sections));
}

void FixturePrefix::addUserReg(const std::string& sections) {
    addReg(dir_ / "user.reg", sections);
}

void FixturePrefix::addSystemReg(const std::string& sections) {
    addReg(dir_ / "system.reg", sections);
}

fs::path FixturePrefix::host(const std::string& winPath) const {
    std::string error;
    // On failure, the error is recorded and a path named unresolvable inside the prefix is
    // returned, so callers go on writing there instead of stopping.
    std::optional<fs::path> p = plat::resolvePathIn(dir_, winPath, &error);
    if (!p) {
        setupFailure(error);
        return dir_ / "unresolvable";
    }
    return *p;
}

void FixturePrefix::writeFile(const std::string& winPath, const std::string& content) {
    const fs::path p = host(winPath);
    std::error_code ec;
    // Parent folders are created first. An error here surfaces when writeAll cannot write the
    // file.
    fs::create_directories(p.parent_path(), ec);
    writeAll(p, content);
}

void FixturePrefix::makeDir(const std::string& winPath) {
    std::error_code ec;
    fs::create_directories(host(winPath), ec);
    if (ec)
        setupFailure("cannot create " + winPath + ": " + ec.message());
}

void FixturePrefix::addDrive(char letter, const fs::path& target, const std::string& type) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    // Drive links are named by the lowercase letter and a colon under dosdevices. Any existing
    // link is removed first, so a drive can be pointed somewhere new.
    const fs::path link = dir_ / "dosdevices" / (std::string(1, lower) + ":");
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_directory_symlink(target, link, ec);
    if (ec)
        setupFailure("cannot link drive " + std::string(1, letter) + ": " + ec.message());
    if (!type.empty())
        addSystemReg("[Software\\\\Wine\\\\Drives] 0\n\"" + std::string(1, lower) + ":\"=\"" + type + "\"\n");
}

}  // namespace ktest
