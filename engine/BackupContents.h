// What a backup file holds: the archive control files ("infobak.ini" and friends) in the work
// folder, and the two readers the main application uses before a restore.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "platform/ini.h"

namespace engine {

inline constexpr const char* InfoBakFile = "infobak.ini";
inline constexpr const char* OthersFile = "others.ini";
inline constexpr const char* StationeryFile = "stationery.ini";
inline constexpr const char* DirectoryFile = "directory.ini";
inline constexpr const char* DirectoryDatFile = "directorydat.ini";
inline constexpr const char* SignaturesFile = "signatures.ini";
// Marks a backup written by a job that had failed: what could be gathered, but no complete backup.
inline constexpr const char* FailedMarkFile = "failed.ini";

// Whether a file name is that of a control file ("infobak.ini" and its kin), in any case.
bool IsControlFileName(const std::string& name);
// A registry export of a key that is not there holds the header line alone: no larger than this.
inline constexpr uint64_t BareRegExportSize = 12;
// Whether a file of a backup is of the client's data: no control file, no bare registry export.
bool IsClientDataFile(const std::string& name, uint64_t size);
// Whether a backup file holds any of a client's data (IsClientDataFile); nullopt when it cannot
// be listed. Touches no job state.
std::optional<bool> BackupHoldsClientData(const std::string& archivePath);
// Whether a backup file is a complete backup: it holds client data and no failure mark
// (FailedMarkFile); nullopt when it cannot be listed. Touches no job state.
std::optional<bool> BackupIsComplete(const std::string& archivePath);

using IniPairs = std::vector<std::pair<std::string, std::string>>;

// WorkDir + "\" + name.
std::string WorkFile(const std::string& name);

// Deletes the file at winPath when present and writes the given sections anew (in the given
// order). Each value is written so that the INI reader gives it back unchanged
// (plat::IniValueToWrite: quoted when it has blanks or quotes at its ends). Returns false when
// the file cannot be written, or when a name or value holds a line break (nothing is written).
bool WriteControlFile(const std::string& winPath, const std::vector<std::pair<std::string, IniPairs>>& sections);

// Writes WorkDir\infobak.ini: [Backup] EmailClient = tag, [Identities] and [Items] Item1.. =
// the ticked rows of the job numbered over the ticked rows only, then [Directory] with the
// client's pairs when given. Returns false when it cannot be written.
bool WriteInfoBak(const std::string& tag, const ClientJob& job, const IniPairs& directory = {});

// Pairs "Item1".."ItemN" for the given values.
IniPairs NumberedItems(const std::vector<std::string>& values);

// The values of a section's lines, in file order: the text after each line's first "="
// (the whole line when it has none).
std::vector<std::string> ReadSectionLineValues(const std::string& winPath, const std::string& section);

// The same values by position, taken from the parsed file as they are asked for: readers that go
// by line position use this, so that a section of many lines costs no copy of each.
class LineValues {
public:
    LineValues() = default;
    explicit LineValues(plat::IniSectionLines lines) : lines_(std::move(lines)) {}
    size_t size() const { return lines_.size(); }
    // Line i's value; empty past the end.
    std::string at(size_t i) const { return plat::IniLineValue(lines_.line(i)); }

private:
    plat::IniSectionLines lines_;
};
LineValues SectionLineValues(const std::string& winPath, const std::string& section);

// Whether a control or settings file the job extracted into the work folder reads within its cap
// (`reads`). A missing file does not read and nothing else happens; a file above the cap or one
// that cannot be read fails the step with a text naming it and is removed from the work folder.
StepResult ControlFileReads(const std::string& winPath, bool& reads);
// Fails as above when such a file is there but does not read within its cap (the file is then
// gone); a missing file passes.
StepResult ControlFileRefused(const std::string& winPath);

// Caps far above any real control file or registry export of a backup: a backup that lists a
// larger one cannot be read as a backup, and nothing of it is extracted. The program reads such
// files only within the same caps (platform/capped_file.h).
inline constexpr uint64_t ControlFileCap = plat::SettingsFileCap;
inline constexpr uint64_t RegFileCap = plat::RegTextCap;
// The cap of all ".reg" files of a backup together: what one restore may add to Wine's registry.
// A mail client's exported settings take kilobytes to a few megabytes, a backup of thousands of
// identities some tens of megabytes.
inline constexpr uint64_t RegBackupCap = 64ull * 1024 * 1024;
// The cap of a settings file that a client and the program's listings read as a list of users,
// accounts or profiles, each of which becomes a row (Pegasus Mail's "Pmail.usr", Opera's
// "Accounts.ini", the Mozilla profile list "registry.dat"): far above any real one, and small
// enough that its rows cost little. A restore never brings back a larger one, and a backup or
// listing never reads one.
inline constexpr uint64_t ListFileCap = 256ull * 1024;
// Whether every control file (by its name, in any folder of the archive), every list file and
// every ".reg" file the archive lists stays within its cap, and all ".reg" files together within
// RegBackupCap. An archive that cannot be listed
// passes: reading it fails on its own.
bool BackupWithinCaps(const std::string& archivePath);

// Extracts the named control files from the archive into WorkDir, each deleted there first, so
// that nothing stale is read. Outside a job (readings, tests) its result is the caller's alone.
StepResult ExtractControlFiles(const std::string& archivePath, const std::vector<std::string>& names);

// The client code of a backup file (exact tag comparison), 0 when it names no known client,
// holds no readable infobak.ini, or is not within the caps (then nothing is extracted). When
// infobak.ini could not be extracted, `why` gets the archive library's reason (a full disk, a
// damaged archive); it is empty otherwise.
TClientCode ReadBackupClientCode(const std::string& archivePath, std::string* why = nullptr);

// Lists a backup for a restore: appends the client's item names to `items` and the backup's
// identity names to `identities`; available[k] tells whether item k is in the backup (the
// vector grows to the item count when shorter); itemCount is the client's item count, 0 when
// the tag does not match. wrongClient is set when the file's tag is not the one of `code` or
// `code` names no client. Returns whether items can be chosen one by one.
bool ListBackupContents(TClientCode code, const std::string& archivePath, std::vector<bool>& available,
                        uint8_t& itemCount, std::vector<std::string>& identities, std::vector<std::string>& items,
                        bool& wrongClient);

// The item adders: append the client's item names in catalogue order.
void AddOutlookExpressItems(std::vector<std::string>& items);
void AddOutlookItems(std::vector<std::string>& items);
void AddEudoraItems(std::vector<std::string>& items);
void AddIncrediMailItems(std::vector<std::string>& items);
void AddPegasusMailItems(std::vector<std::string>& items);
void AddTheBatItems(std::vector<std::string>& items);
void AddPocoMailItems(std::vector<std::string>& items);
void AddOperaItems(std::vector<std::string>& items);
void AddNetscapeItems(std::vector<std::string>& items);
void AddFavoritesItems(std::vector<std::string>& items);

}  // namespace engine
