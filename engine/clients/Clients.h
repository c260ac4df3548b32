// The explicit table of client modules: each client registers its list, backup, restore and
// restore-to-folder routines here (Clients.cpp). A code without an entry, or with a null
// routine, behaves as "no routine".
#pragma once
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Dispatch.h"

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
};

// The routines registered for a code, or nullptr.
const ClientRoutines* FindClientRoutines(TClientCode code);

// The table itself. Tests may add or replace entries (and must restore it afterwards).
std::vector<ClientRoutines>& ClientRoutineTable();

}  // namespace engine
