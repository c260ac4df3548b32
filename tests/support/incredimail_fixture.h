// Builds a small IncrediMail installation inside a fixture prefix, for one user (keys under
// HKEY_CURRENT_USER) or for the machine: identity keys with accounts and rules, the identity
// folders, the shared stationery folders and content key.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture_prefix.h"
#include "tests/support/outlook_fixture.h"

namespace ktest {

struct ImIdentity {
    std::string id;    // key name
    std::string name;  // "Identity"
    int isValid = -1;  // "IsValid"; -1 = no value
    FileList files;    // relative to the identity folder ("Message Store\\Inbox.imm")
};

struct ImInstall {
    bool perUser = true;
    bool wow64 = false;            // a machine install of a 32-bit program in a 64-bit prefix
    std::string applicationPath;   // of the variant's root
    std::string stationeryFolder;  // per-user: HKLM CommonDataPath; per machine: ApplicationPath
    std::vector<ImIdentity> identities;
    FileList stationery;  // relative to the stationery folder ("Letter\\l.htm")
    std::string identitiesFolder() const { return applicationPath + "\\Identities"; }
};

// Identities Main (valid), Old (IsValid 0), one without a name (listed as "[Identity2]") and Work, with stationery in
// three of the eight subfolders.
ImInstall defaultImInstall(bool perUser);

// The identity keys of `install` as hive text (key paths below the variant's root).
std::string imIdentityHive(const ImIdentity& id);

// Writes the registry keys and files of `install` into `prefix`.
void buildIncrediMail(FixturePrefix& prefix, const ImInstall& install);

// Only the main keys and folders of a per-user install, with no identity (a restore target).
void buildEmptyIncrediMail(FixturePrefix& prefix, const ImInstall& install);

}  // namespace ktest
