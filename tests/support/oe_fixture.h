// Builds an Outlook Express installation inside a fixture prefix: identities under
// HKCU\identities with their 5.0 keys, account keys, message stores with .dbx files, the address
// book key and file, the stationery key and folder.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture_prefix.h"

namespace ktest {

// Escapes text for a quoted string or key name of Wine's hive format.
std::string hiveEscape(const std::string& text);
// One hive section: key path with single backslashes, then value lines as written in the hive.
std::string hiveSection(const std::string& keyPath, const std::vector<std::string>& valueLines);
// A value line "name"="text".
std::string hiveString(const std::string& name, const std::string& text);
// A value line "name"=str(2):"text".
std::string hiveExpandString(const std::string& name, const std::string& text);
std::string hiveDword(const std::string& name, unsigned value);

struct OeIdentity {
    std::string guid;         // subkey name under \identities
    std::string name;         // "Username"
    std::string storeRoot;    // "Store Root" as stored (may begin with a placeholder)
    std::string storeFolder;  // the expanded folder (Windows path)
    std::vector<std::pair<std::string, std::string>> storeFiles;  // file name, content
};

struct OeInstall {
    std::string appData;      // AD of the prefix
    std::string userProfile;  // AD up to its third backslash
    std::vector<OeIdentity> identities;
    std::string wabFile;  // address-book file (Windows path)
    std::string wabContent;
    std::string stationeryFolder;  // expanded
    std::vector<std::pair<std::string, std::string>> stationeryFiles;
};

// The two identities, address book and stationery the tests use. `appData` is the prefix's
// AppData folder; the first identity's store root begins with a placeholder, the second's not.
OeInstall defaultOeInstall(const std::string& appData);

// Writes the registry keys (user.reg / system.reg) and the files of `install` into `prefix`.
void buildOutlookExpress(FixturePrefix& prefix, const OeInstall& install);

// Only the registry keys of one identity (used to build a second, conflicting identity).
std::string oeIdentityHive(const OeIdentity& id);

}  // namespace ktest
