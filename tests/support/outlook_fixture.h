// Builds a small Outlook installation inside a fixture prefix: a mail profile with store
// entries (in the local Outlook folder and in two folders elsewhere), the Office and account
// keys, the Outlook folders and the signatures folder.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"

namespace ktest {

using FileList = std::vector<std::pair<std::string, std::string>>;  // Windows path, content

struct OutlookInstall {
    std::string appData;
    std::string localAppData;
    std::string profile = "Outlook";
    bool ntForm = true;  // profile under the NT-form key, else the 9x form
    // Profile subkey name -> "001e6700" ("" = no value), in the order the registry lists them.
    std::vector<std::pair<std::string, std::string>> stores;
    FileList files;                // every file of the install, Windows paths
    std::string signaturesFolder;  // AppData\Microsoft\Signatures
    std::string outlookFolder() const { return appData + "\\Microsoft\\Outlook"; }
    std::string localOutlookFolder() const { return localAppData + "\\Microsoft\\Outlook"; }
};

// The install the tests use: stores in folders A, A, B, A and one in the local Outlook folder.
OutlookInstall defaultOutlookInstall(const std::string& appData, const std::string& localAppData);

// The profile key (below HKEY_CURRENT_USER, no leading backslash) of the given form.
std::string outlookProfilesKey(bool ntForm);

// Writes the registry keys and files of `install` into `prefix`.
void buildOutlook(FixturePrefix& prefix, const OutlookInstall& install);

// Every key and value below the given keys (below the root, no leading backslash) of a root, as
// dumpRegKey writes them.
using RegSnapshot = RegDump;
RegSnapshot snapshotKeys(bool localMachine, const std::vector<std::string>& keys);

// filesBelow, under the name the window tests know it by.
inline std::map<std::string, std::string> hostFilesBelow(const std::filesystem::path& dir) {
    return filesBelow(dir);
}

}  // namespace ktest
