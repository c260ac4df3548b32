// The explicit table of client modules: each client registers its list, backup, restore and
// restore-to-folder routines here (Clients.cpp), with the facts about it that the shared rules
// need (what it writes under fixed names, whether its restore writes Wine's hives, which files of
// its backup hold its folders). A code without an entry, or with a null routine, behaves as "no
// routine". The shared code never asks for a client by its code: it reads the client's row.
#pragma once
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/RestoreScope.h"

namespace engine {

// Appends the client's item names (catalogue order) and its identity names.
using ListRoutine = void (*)(std::vector<std::string>& identities, std::vector<std::string>& items);

struct ClientRoutines {
    TClientCode code = ClientNone;
    ListRoutine list = nullptr;
    ClientRoutine backup = nullptr;
    ClientRoutine restore = nullptr;
    ClientRoutine restoreToPath = nullptr;
    // The direct restore writes Wine's hives (user.reg, system.reg): it is refused while a
    // wineserver runs for the prefix.
    bool restoreWritesWineHives = false;
    // Files its restore may write that the restore rules refuse to any other client.
    FixedFileNames fixedNames{};
    // Settings files of its backup (stored anywhere in it) that a restore reads whole to learn
    // its folders: read within the cap of control files (BackupWithinCaps).
    std::vector<std::string> settingsFiles{};
    // Lists of its users, accounts or profiles stored at the backup's root, which listings and
    // backups read: read within the cap of list files.
    std::vector<std::string> listFiles{};
    // The settings files its direct restore brings back, judged before they go into place, with
    // the settings in them that hold paths (SettingsFiles.h).
    std::vector<settings::JudgedFile> judgedSettings{};
};

// The routines registered for a code, or nullptr.
const ClientRoutines* FindClientRoutines(TClientCode code);

// The table itself. Tests may add or replace entries (and must restore it afterwards).
std::vector<ClientRoutines>& ClientRoutineTable();

}  // namespace engine
