/*
 * Turns setting values into comparable text forms and decides, value by value, whether a save may
 * write. A SettingsBaseline keeps, for each keyed name, the form this process held and the form
 * the registry held when it was read. The free functions compare those with the current value and
 * with the registry. OwnChanges runs one save: Open, then Write or WriteAlways for each value,
 * then Commit. Values written or learned during a save wait in learned_ and reach the baseline
 * only after the batch commits.
 */
#include "app/OwnChanges.h"

#include <cstring>

#include "platform/strutil.h"

namespace SettingsStore {

namespace {

// Every baseline entry and lookup goes through this key, so spellings of a name that lowerAscii
// maps alike share one entry.
std::string key(const std::string& name) {
    return plat::lowerAscii(name);
}

bool isText(uint32_t type) {
    return type == plat::REG_SZ || type == plat::REG_EXPAND_SZ || type == plat::REG_MULTI_SZ;
}

}  // namespace

plat::RegValue IntegerValue(int32_t v) {
    plat::RegValue r;
    r.type = plat::REG_DWORD;
    r.dword = static_cast<uint32_t>(v);
    return r;
}

plat::RegValue BoolValue(bool v) {
    return IntegerValue(v ? 1 : 0);
}

plat::RegValue StringValue(const std::string& v) {
    plat::RegValue r;
    r.type = plat::REG_SZ;
    r.text = v;
    return r;
}

plat::RegValue DateTimeValue(double v) {
    uint64_t bits = 0;
    // The double's bit pattern is stored low byte first by shifting, so the eight bytes come out
    // in the same order on any host.
    std::memcpy(&bits, &v, sizeof bits);
    plat::RegValue r;
    r.type = plat::REG_BINARY;
    for (size_t i = 0; i < 8; ++i)
        r.data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return r;
}

// The type number leads, so equal bytes of different types never compare equal. A DWORD with no
// bytes or exactly four is written as its number: IntegerValue(-1) gives "<type>:4294967295". Any
// other value shows its raw bytes after "bytes:".
std::string ValueForm(const plat::RegValue& v) {
    std::string form = std::to_string(v.type) + ":";
    if (isText(v.type))
        return form + v.text;
    if (v.type == plat::REG_DWORD && (v.data.empty() || v.data.size() == 4))
        return form + std::to_string(v.dword);
    return form + "bytes:" + std::string(v.data.begin(), v.data.end());
}

std::optional<std::string> StoredForm(const plat::Registry& reg, const std::string& name) {
    if (!reg.valueExists(name))
        return std::nullopt;
    const std::optional<plat::RegValue> v = reg.readValue(name);
    return v ? std::optional<std::string>(ValueForm(*v)) : std::nullopt;
}

void NoteRead(SettingsBaseline& baseline, const plat::Registry& reg, const std::string& name,
              const plat::RegValue& held) {
    baseline.values[key(name)] = {ValueForm(held), StoredForm(reg, name)};
}

bool ChangedHere(const SettingsBaseline& baseline, const plat::Registry& reg, const std::string& name,
                 const plat::RegValue& held) {
    const auto it = baseline.values.find(key(name));
    // A name not in the baseline is compared with the registry; when the value is missing there,
    // nullopt differs from every form, so it counts as changed.
    if (it == baseline.values.end())
        return StoredForm(reg, name) != ValueForm(held);
    return it->second.held != ValueForm(held);
}

bool ChangedByOthers(const SettingsBaseline& baseline, const plat::Registry& reg, const std::string& name) {
    const auto it = baseline.values.find(key(name));
    return it != baseline.values.end() && StoredForm(reg, name) != it->second.stored;
}

OwnChanges::OwnChanges(SettingsBaseline& baseline) : baseline_(baseline) {}

OwnChanges::~OwnChanges() {
    if (!committed_)
        Commit();
}

bool OwnChanges::Open() {
    if (reg_.openKey(SettingsKeyPath, true) && reg_.holdForChange())
        return true;
    SetLastWriteError(reg_.lastError());
    return false;
}

bool OwnChanges::ChangedHere(const std::string& name, const plat::RegValue& value) const {
    return SettingsStore::ChangedHere(baseline_, reg_, name, value);
}

bool OwnChanges::ChangedByOthers(const std::string& name) const {
    return SettingsStore::ChangedByOthers(baseline_, reg_, name);
}

Put OwnChanges::Write(const std::string& name, const plat::RegValue& value) {
    if (!ChangedHere(name, value))
        return Put::Unchanged;
    const std::string form = ValueForm(value);
    // This check comes before ChangedByOthers: when another process already stored the same value,
    // nothing is written, no conflict is reported, and the baseline learns the value as read.
    if (StoredForm(reg_, name) == form) {
        learned_[key(name)] = {form, form};  // stored already, by whichever process
        return Put::Unchanged;
    }
    if (ChangedByOthers(name))
        return Put::KeptOthers;
    return WriteAlways(name, value) ? Put::Written : Put::Failed;
}

bool OwnChanges::WriteAlways(const std::string& name, const plat::RegValue& value) {
    if (!reg_.writeValue(name, value)) {
        SetLastWriteError(reg_.lastError());
        return false;
    }
    const std::string form = ValueForm(value);
    learned_[key(name)] = {form, form};
    return true;
}

void OwnChanges::Learn(const std::string& name, const std::string& heldForm) {
    learned_[key(name)] = {heldForm, StoredForm(reg_, name)};
}

bool OwnChanges::Commit() {
    if (committed_)
        return true;
    // The flag is set before the batch is written, so the destructor never retries a failed
    // commit; on failure learned_ stays out of the baseline.
    committed_ = true;
    if (!batch_.commit()) {
        SetLastWriteError(batch_.error());
        return false;
    }
    for (auto& [name, read] : learned_)
        baseline_.values[name] = std::move(read);
    learned_.clear();
    return true;
}

}  // namespace SettingsStore
