// Writing only this process's own changes to the settings key. Several windows of the program
// and the agent share \Software\Kestrune: a save compares each value with what this process read
// from it (SettingsBaseline) and with what the registry holds now, under the hive's lock, so it
// writes what this process changed and never a value that another process changed meanwhile.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "app/Settings.h"
#include "platform/registry.h"

namespace SettingsStore {

// Values in the forms the settings use, and the form a value is compared in (type and bytes).
plat::RegValue IntegerValue(int32_t v);
plat::RegValue BoolValue(bool v);
plat::RegValue StringValue(const std::string& v);
plat::RegValue DateTimeValue(double v);
std::string ValueForm(const plat::RegValue& v);
// The form of the value `name` of the open key; nullopt when it is missing.
std::optional<std::string> StoredForm(const plat::Registry& reg, const std::string& name);

// After loading `name`: notes what this process now holds for it (`held`, its default when it
// was missing) and what the registry holds.
void NoteRead(SettingsBaseline& baseline, const plat::Registry& reg, const std::string& name,
              const plat::RegValue& held);
// Whether this process holds another value for `name` than it read (a value never read: than
// the registry holds), and whether the registry holds another value than was read then (never
// for a value never read). `reg` has the settings key open.
bool ChangedHere(const SettingsBaseline& baseline, const plat::Registry& reg, const std::string& name,
                 const plat::RegValue& held);
bool ChangedByOthers(const SettingsBaseline& baseline, const plat::Registry& reg, const std::string& name);

enum class Put {
    Unchanged,   // this process holds what it read (or what is stored): nothing written
    Written,     // this process's change was written
    KeptOthers,  // another process changed the value since it was read: left as it is
    Failed       // the write failed (LastWriteError)
};

// One save: the settings key opened with create and held for the whole save inside one registry
// batch. The baseline learns the values written once the batch has been written.
class OwnChanges {
public:
    explicit OwnChanges(SettingsBaseline& baseline);
    ~OwnChanges();
    OwnChanges(const OwnChanges&) = delete;
    OwnChanges& operator=(const OwnChanges&) = delete;

    bool Open();  // false (LastWriteError) when the key cannot be held for writing

    // This process holds another value than it read (a value never read counts as changed when
    // it differs from the stored one).
    bool ChangedHere(const std::string& name, const plat::RegValue& value) const;
    // The registry holds another value than this process read (never for a value never read).
    bool ChangedByOthers(const std::string& name) const;
    // `name` := `value` when changed here and not by others.
    Put Write(const std::string& name, const plat::RegValue& value);
    // `name` := `value` whatever was read (a value that follows others, such as the agent's base).
    bool WriteAlways(const std::string& name, const plat::RegValue& value);
    // Notes `name` as read now, this process holding the value of form `heldForm`.
    void Learn(const std::string& name, const std::string& heldForm);

    bool Commit();  // false (LastWriteError) when the batch could not be written
    plat::Registry& Reg() { return reg_; }

private:
    plat::RegistryBatch batch_;
    plat::Registry reg_{plat::RegRoot::CurrentUser};
    SettingsBaseline& baseline_;
    std::map<std::string, SettingsBaseline::Read> learned_;
    bool committed_ = false;
};

// The error of a failed write, for LastWriteError and ReportWriteFailure.
void SetLastWriteError(const std::string& error);

}  // namespace SettingsStore
