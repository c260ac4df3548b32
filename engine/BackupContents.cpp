#include "engine/BackupContents.h"

#include <algorithm>
#include <fstream>
#include <unordered_set>

#include "engine/ArchiveQueue.h"
#include "engine/EngineState.h"
#include "engine/clients/Clients.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strutil.h"

namespace engine {

bool IsControlFileName(const std::string& name) {
    for (const char* c :
         {InfoBakFile, OthersFile, StationeryFile, DirectoryFile, DirectoryDatFile, SignaturesFile, FailedMarkFile})
        if (plat::equalsNoCase(name, c))
            return true;
    return false;
}

bool IsClientDataFile(const std::string& name, uint64_t size) {
    return !IsControlFileName(name) && !(plat::endsWithNoCase(name, ".reg") && size <= BareRegExportSize);
}

std::optional<bool> BackupHoldsClientData(const std::string& archivePath) {
    const std::optional<std::vector<std::string>> names = ListedNamesOf(archivePath);
    if (!names)
        return std::nullopt;
    bool regFiles = false;
    for (const std::string& entry : *names) {
        const std::string name = entry.substr(entry.find_last_of("\\/") + 1);
        if (IsControlFileName(name))
            continue;
        if (!plat::endsWithNoCase(name, ".reg"))
            return true;
        regFiles = true;
    }
    // Registry exports count when one of them holds a key.
    return regFiles && LargestListedSize(archivePath, {"*.reg"}).value_or(0) > BareRegExportSize;
}

std::optional<bool> BackupIsComplete(const std::string& archivePath) {
    const std::optional<std::vector<std::string>> names = ListedNamesOf(archivePath);
    if (!names)
        return std::nullopt;
    for (const std::string& entry : *names)
        if (plat::equalsNoCase(entry, FailedMarkFile))
            return false;
    return BackupHoldsClientData(archivePath);
}

std::string WorkFile(const std::string& name) {
    return Engine().WorkDir + "\\" + name;
}

bool WriteControlFile(const std::string& winPath, const std::vector<std::pair<std::string, IniPairs>>& sections) {
    plat::deleteFile(winPath);
    const auto host = plat::resolvePath(winPath);
    if (!host)
        return false;
    auto breaks = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    std::string text;
    for (const auto& [section, pairs] : sections) {
        if (breaks(section))
            return false;
        text += "[" + section + "]\r\n";
        for (const auto& [key, value] : pairs) {
            // A line break would end the value and start a line of its own.
            if (breaks(key) || breaks(value))
                return false;
            text += key + "=" + plat::IniValueToWrite(value) + "\r\n";
        }
        text += "\r\n";
    }
    std::ofstream out(*host, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

IniPairs NumberedItems(const std::vector<std::string>& values) {
    IniPairs pairs;
    for (size_t i = 0; i < values.size(); ++i)
        pairs.emplace_back("Item" + std::to_string(i + 1), values[i]);
    return pairs;
}

bool WriteInfoBak(const std::string& tag, const ClientJob& job, const IniPairs& directory) {
    std::vector<std::string> identities, items;
    for (int i = 0; i < job.IdentityCount; ++i)
        if (job.identityTicked(i))
            identities.push_back(job.Identities[i].Name);
    for (int k = 0; k < job.ItemCount; ++k)
        if (job.itemTicked(k))
            items.push_back(job.Items[k].Name);
    std::vector<std::pair<std::string, IniPairs>> sections = {
        {"Backup", {{"EmailClient", tag}}},
        {"Identities", NumberedItems(identities)},
        {"Items", NumberedItems(items)},
    };
    if (!directory.empty())
        sections.emplace_back("Directory", directory);
    return WriteControlFile(WorkFile(InfoBakFile), sections);
}

std::vector<std::string> ReadSectionLineValues(const std::string& winPath, const std::string& section) {
    const LineValues lines = SectionLineValues(winPath, section);
    std::vector<std::string> values;
    values.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        values.push_back(lines.at(i));
    return values;
}

LineValues SectionLineValues(const std::string& winPath, const std::string& section) {
    // Read as every other reader of the file reads a value, so names with blanks or quotes at
    // their ends come back as they were written.
    return LineValues(plat::IniFile::fromWindowsPath(winPath).sectionLineList(section));
}

StepResult ControlFileRefused(const std::string& winPath) {
    const plat::ReadStatus status = plat::IniFile::fromWindowsPath(winPath).status();
    if (status == plat::ReadStatus::Ok || status == plat::ReadStatus::Missing)
        return {};
    // Texts name things from a backup file; they reach terminals and windows.
    StepResult refused =
        StepResult::Failed(plat::printableText("The file " + plat::extractFileName(winPath) + " of the backup " +
                                               plat::readStatusText(status, ControlFileCap) + "; it was not read."));
    plat::deleteFile(winPath);
    return refused;
}

StepResult ControlFileReads(const std::string& winPath, bool& reads) {
    StepResult refused = ControlFileRefused(winPath);
    reads = refused.ok() && plat::fileExists(winPath);
    return refused;
}

StepResult ExtractControlFiles(const std::string& archivePath, const std::vector<std::string>& names) {
    BeginArchiveExtract();
    StepResult queued;
    for (const std::string& name : names) {
        plat::deleteFile(WorkFile(name));
        queued.add(QueueEntry(name, Engine().WorkDir + "\\"));
    }
    StepResult result = ExtractArchive(archivePath, queued);
    EndArchiveFileList();
    return result;
}

bool BackupWithinCaps(const std::string& archivePath) {
    std::vector<std::string> controls;
    std::vector<std::string> lists;
    // With the settings files a restore reads whole to learn its folders, and the lists of users,
    // accounts and profiles that later listings and backups read (each stored at the archive's
    // root), as every client's row names them.
    std::vector<std::string> names = {InfoBakFile,   OthersFile,       StationeryFile,
                                      DirectoryFile, DirectoryDatFile, SignaturesFile};
    const auto add = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
        for (const std::string& name : from)
            if (std::find(to.begin(), to.end(), name) == to.end())
                to.push_back(name);
    };
    for (const ClientRoutines& client : ClientRoutineTable()) {
        add(names, client.settingsFiles);
        add(lists, client.listFiles);
    }
    for (const std::string& name : names) {
        controls.push_back(name);
        controls.push_back("*\\" + name);
    }
    // What a restore may add to Wine's registry: each ".reg" file and all of them together.
    if (const std::optional<ListedSizes> regs = ListedSizesOf(archivePath, {"*.reg"});
        regs && (regs->largest > RegFileCap || regs->total > RegBackupCap))
        return false;
    // One listing for every kind in the usual case, where nothing reaches the smallest cap.
    std::vector<std::string> all = controls;
    all.insert(all.end(), lists.begin(), lists.end());
    all.emplace_back("*.reg");
    if (LargestListedSize(archivePath, all).value_or(0) <= ListFileCap)
        return true;
    const std::optional<uint64_t> list = LargestListedSize(archivePath, lists);
    const std::optional<uint64_t> control = LargestListedSize(archivePath, controls);
    const std::optional<uint64_t> reg = LargestListedSize(archivePath, {"*.reg"});
    return list.value_or(0) <= ListFileCap && control.value_or(0) <= ControlFileCap && reg.value_or(0) <= RegFileCap;
}

TClientCode ReadBackupClientCode(const std::string& archivePath, std::string* why) {
    if (why)
        why->clear();
    plat::deleteFile(WorkFile(InfoBakFile));
    if (!BackupWithinCaps(archivePath))
        return ClientNone;
    // The extraction's own failure (a full disk, above all) is the reason, not the backup; this
    // reading fails no job.
    bool reads = true;
    StepResult read = ExtractControlFiles(archivePath, {InfoBakFile});
    // A file that does not read within its cap is no backup's, and does not stay behind.
    if (!read.failed())
        read.add(ControlFileReads(WorkFile(InfoBakFile), reads));
    if (why && read.failed())
        *why = read.text;
    if (!reads)
        return ClientNone;
    const std::string tag =
        plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile)).readString("Backup", "EmailClient", "");
    return ClientCodeFromTag(tag);
}

namespace {

void addItems(TClientCode code, std::vector<std::string>& items) {
    const std::vector<std::string>& list = ClientItems(code);
    items.insert(items.end(), list.begin(), list.end());
}

// Reads infobak.ini for ListBackupContents; works on the caller's arguments.
void ReadBackupInfo(const std::string& expectedTag, const std::string& archivePath, std::vector<bool>& available,
                    uint8_t& itemCount, std::vector<std::string>& identities, const std::vector<std::string>& items,
                    bool& wrongClient) {
    // A listing is no job: what did not arrive reads as no backup of the client.
    (void)ExtractControlFiles(archivePath, {InfoBakFile});
    wrongClient = false;
    itemCount = 0;
    const plat::IniFile ini = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    // One that does not read within its cap reads as empty and does not stay behind.
    if (const plat::ReadStatus status = ini.status();
        status != plat::ReadStatus::Ok && status != plat::ReadStatus::Missing)
        plat::deleteFile(WorkFile(InfoBakFile));
    if (ini.readString("Backup", "EmailClient", "") != expectedTag) {
        wrongClient = true;
        return;
    }
    // "Item1", "Item2", ... up to the first one missing (and no further than the section has
    // lines): every row listed is a name the file holds, so a section of empty lines or of other
    // keys lists nothing.
    auto numbered = [&](const char* section, auto&& take) {
        const size_t n = ini.sectionLineList(section).size();
        for (size_t i = 1; i <= n; ++i) {
            const std::string key = "Item" + std::to_string(i);
            if (!ini.hasKey(section, key))
                break;
            take(ini.readString(section, key, ""));
        }
    };
    // Shown in lists and on stderr: a name never carries control characters (such a name is no
    // restorable folder name either).
    numbered("Identities", [&](const std::string& name) { identities.push_back(plat::printableText(name)); });
    std::unordered_set<std::string> stored;
    numbered("Items", [&](const std::string& name) { stored.insert(name); });
    if (available.size() < items.size())
        available.resize(items.size(), false);
    for (const std::string& item : items) {
        available[itemCount] = stored.count(item) > 0;
        ++itemCount;
    }
}

}  // namespace

void AddOutlookExpressItems(std::vector<std::string>& items) {
    addItems(ClientOutlookExpress, items);
}
void AddOutlookItems(std::vector<std::string>& items) {
    addItems(ClientOutlook, items);
}
void AddEudoraItems(std::vector<std::string>& items) {
    addItems(ClientEudora, items);
}
void AddIncrediMailItems(std::vector<std::string>& items) {
    addItems(ClientIncrediMail, items);
}
void AddPegasusMailItems(std::vector<std::string>& items) {
    addItems(ClientPegasusMail, items);
}
void AddTheBatItems(std::vector<std::string>& items) {
    addItems(ClientTheBat, items);
}
void AddPocoMailItems(std::vector<std::string>& items) {
    addItems(ClientPocoMail2, items);
}
void AddOperaItems(std::vector<std::string>& items) {
    addItems(ClientOpera6, items);
}
void AddNetscapeItems(std::vector<std::string>& items) {
    addItems(ClientNetscape4, items);
}
void AddFavoritesItems(std::vector<std::string>& items) {
    addItems(ClientFavorites, items);
}

bool ListBackupContents(TClientCode code, const std::string& archivePath, std::vector<bool>& available,
                        uint8_t& itemCount, std::vector<std::string>& identities, std::vector<std::string>& items,
                        bool& wrongClient) {
    // Every client of the catalogue, by its own row; a family or a code that is no client names
    // no backup.
    if (!FindClient(code) || IsFamilyCode(code)) {
        wrongClient = true;
        return false;
    }
    // Only the items this call appends are matched against the backup.
    const std::vector<std::string>& own = ClientItems(code);
    items.insert(items.end(), own.begin(), own.end());
    ReadBackupInfo(ClientTag(code), archivePath, available, itemCount, identities, own, wrongClient);
    // The list is offered for choice exactly when the client's routines honour the ticks.
    return ItemsOneByOne(code);
}

}  // namespace engine
