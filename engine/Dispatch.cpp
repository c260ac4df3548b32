#include "engine/Dispatch.h"

#include <algorithm>

#include "engine/clients/Clients.h"

namespace engine {

bool ClientJob::identityTicked(int i) const {
    return i >= 0 && i < IdentityCount && i < static_cast<int>(Identities.size()) && Identities[i].Checked;
}

bool ClientJob::itemTicked(int k) const {
    return k >= 0 && k < ItemCount && k < static_cast<int>(Items.size()) && Items[k].Checked;
}

namespace {

enum class Operation { Backup, Restore, RestoreToPath };

ClientRoutine routineFor(TClientCode code, Operation op) {
    // Family codes never run anything, whatever the table says.
    if (IsFamilyCode(code) || !FindClient(code)) return nullptr;
    const ClientRoutines* r = FindClientRoutines(code);
    if (!r) return nullptr;
    switch (op) {
    case Operation::Backup: return r->backup;
    case Operation::Restore: return r->restore;
    case Operation::RestoreToPath: return r->restoreToPath;
    }
    return nullptr;
}

ClientJob makeJob(const std::string& archivePath, TClientCode code, TSelectedArray&& identities,
                  TSelectedArray&& items, int identityCount, int itemCount) {
    ClientJob job;
    job.ArchivePath = archivePath;
    job.Code = code;
    job.Identities = std::move(identities);
    job.Items = std::move(items);
    job.IdentityCount = std::clamp(identityCount, 0, static_cast<int>(job.Identities.size()));
    job.ItemCount = std::clamp(itemCount, 0, static_cast<int>(job.Items.size()));
    return job;
}

bool run(ClientRoutine routine, ClientJob& job) {
    if (!routine) return false;
    try {
        return routine(job);
    } catch (...) {
        // Routines report through the engine state; nothing may escape to the caller.
        return false;
    }
}

} // namespace

bool BackupEmailClient(const std::string& archivePath, TClientCode code, TSelectedArray identities,
                       TSelectedArray items, int identityCount, int itemCount) {
    ClientRoutine routine = routineFor(code, Operation::Backup);
    if (!routine) return false;
    ClientJob job = makeJob(archivePath, code, std::move(identities), std::move(items), identityCount, itemCount);
    return run(routine, job);
}

bool RestoreEmailClient(const std::string& archivePath, TClientCode code, TSelectedArray identities,
                        TSelectedArray items, int identityCount, int itemCount) {
    ClientRoutine routine = routineFor(code, Operation::Restore);
    if (!routine) return false;
    ClientJob job = makeJob(archivePath, code, std::move(identities), std::move(items), identityCount, itemCount);
    return run(routine, job);
}

bool RestoreToCustomPath(const std::string& archivePath, const std::string& targetFolder, TClientCode code,
                         TSelectedArray identities, TSelectedArray items, int identityCount, int itemCount) {
    ClientRoutine routine = routineFor(code, Operation::RestoreToPath);
    if (!routine) return false;
    ClientJob job = makeJob(archivePath, code, std::move(identities), std::move(items), identityCount, itemCount);
    job.TargetFolder = targetFolder;
    return run(routine, job);
}

} // namespace engine
