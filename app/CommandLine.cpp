#include "app/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/AgentControl.h"
#include "app/ClientCheck.h"
#include "app/ProgramStart.h"
#include "app/ScheduledRun.h"
#include "app/Settings.h"
#include "app/Unit1.h"
#include "app/Unit5.h"
#include "app/WebLinks.h"
#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/hive.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"

namespace cmdline {

namespace {

struct Keyword {
    const char* word;
    int code;
};
const Keyword kKeywords[] = {
    {"oexpress", 1}, {"msoutlook", 2}, {"eudora", 3}, {"incredimail", 4}, {"pegasus", 5},
    {"thebat", 6},   {"pocomail", 7},  {"opera", 8},  {"netscape", 9},    {"favorites", 10},
};

// The keywords, for a message that names the ones there are.
std::string keywordList() {
    std::string text = "clients:";
    for (const Keyword& k : kKeywords)
        text += std::string(" ") + k.word;
    return text;
}

void report(const std::string& line) {
    // The line may carry names from a backup file: no terminal control reaches stderr.
    std::fputs(("Kestrune: " + plat::printableText(line) + "\n").c_str(), stderr);
}

// The outcome of the job just run: "" when it succeeded, else why not.
std::string jobFailure() {
    const engine::EngineState& e = engine::Engine();
    if (e.OperationAborted)
        return "stopped";
    if (e.OperationFailed)
        return e.LastErrorText.empty() ? std::string("failed") : e.LastErrorText;
    return {};
}

std::string clientName(int code) {
    const engine::ClientInfo* info = engine::FindClient(code);
    return info ? info->name : "client " + std::to_string(code);
}

// The part of a "/c:", "/f:" or "/p:" argument after its third character.
std::string argumentRest(const std::string& arg) {
    return arg.size() > 3 ? arg.substr(3) : std::string();
}

bool colonInThirdPlace(const std::string& arg) {
    return arg.find(':') == 2;
}

// Every row ticked.
engine::TSelectedArray allTicked(const std::vector<std::string>& names) {
    engine::TSelectedArray rows;
    for (const std::string& n : names)
        rows.push_back({true, n});
    return rows;
}

// The folder with its trailing backslash, made when it does not exist.
std::string madeFolder(const std::string& folder) {
    const std::string f = plat::includeTrailingBackslash(folder);
    if (!plat::directoryExists(f))
        plat::forceDirectories(f);
    return f;
}

// Without a display nobody can answer the close-programs window: the job is not started.
class UnattendedCloseQuestion {
public:
    UnattendedCloseQuestion() {
        if (!App().Headless)
            return;
        active_ = true;
        TForm5::SetModalRunner([](TForm5& form) {
            std::string text = "To go on, close these programs:";
            for (const CloseProgramEntry& e : form.Entries())
                text += "\n" + e.Caption;
            plat::ui().messageBox(text, "Active windows...", plat::MsgButtons::Ok, plat::MsgIcon::Warning);
            form.Button4Click();  // Cancel
        });
    }
    ~UnattendedCloseQuestion() {
        if (active_)
            TForm5::SetModalRunner(nullptr);
    }
    UnattendedCloseQuestion(const UnattendedCloseQuestion&) = delete;
    UnattendedCloseQuestion& operator=(const UnattendedCloseQuestion&) = delete;

private:
    bool active_ = false;
};

class Run {
public:
    explicit Run(TForm1& form) : form_(form) {}

    bool Error = false;      // malformed arguments: "Invalid command!"
    bool JobFailed = false;  // a job failed, stopped or was skipped
    bool Terminate = true;

    void Auto() {
        const sched::ScheduledRunOutcome outcome = sched::RunScheduledBackups(form_.S);
        for (const std::string& e : outcome.Errors)
            report("scheduled backup failed: " + e);
        for (const std::string& n : outcome.Notices)
            report("scheduled backup " + n);
        if (outcome.Skipped > 0)
            report("scheduled backup skipped for " + std::to_string(outcome.Skipped) +
                   " client(s) whose program is running");
        if (!outcome.ok() || outcome.Skipped > 0)
            JobFailed = true;
    }

    void Backup(const std::vector<std::string>& args) {
        if (args.size() < 3 || !plat::startsWithNoCase(args[1], "/c") || !plat::startsWithNoCase(args[2], "/p") ||
            !colonInThirdPlace(args[2]) || args[2].size() == 3) {
            Error = true;
            return;
        }
        const std::string list = plat::lowerAscii(argumentRest(args[1]));
        std::string folder;
        if (!mapped(argumentRest(args[2]), folder))
            return;
        folder = madeFolder(folder);

        // A word that names no client (a misspelling such as "outlook") backs up nothing: the
        // run says so and fails, while the clients the list does name are still backed up.
        const std::string given = argumentRest(args[1]);
        const std::vector<std::string> unknown = UnknownClientWords(given);
        if (!unknown.empty()) {
            std::string words;
            for (const std::string& w : unknown)
                words += (words.empty() ? "\"" : ", \"") + w + "\"";
            report("nothing backed up for " + words + ": no such client (" + keywordList() + ")");
            JobFailed = true;
        }
        const std::vector<int> codes = ClientCodesFromList(list);
        if (codes.empty() && unknown.empty()) {
            report("nothing backed up: the client list names no client (" + keywordList() + ")");
            JobFailed = true;
        }

        for (int code : codes) {
            const std::string fileName = sched::MakeBackupFileName(code);
            if (fileName.empty()) {
                // A family names no version: nothing is backed up, and the run must say so.
                report("nothing backed up for " + clientName(code) +
                       ": the command line backs up no version of this client family");
                JobFailed = true;
                continue;
            }
            const std::string archive = folder + fileName;
            std::vector<std::string> identityNames, itemNames;
            engine::ListClientContents(code, identityNames, itemNames);
            const engine::TSelectedArray identities = allTicked(identityNames);
            const engine::TSelectedArray items = allTicked(itemNames);
            if (CheckClientRunning(code, true)) {
                report("backup of " + clientName(code) + " skipped: its program is running");
                JobFailed = true;
                continue;
            }
            engine::ClearEngineOutcome();
            engine::BackupEmailClient(archive, code, identities, items, static_cast<int>(identities.size()),
                                      static_cast<int>(items.size()));
            std::string failure = jobFailure();
            if (failure.empty() && !plat::fileExists(archive))
                failure = "no backup was written";
            if (const std::string& notice = engine::Engine().JobNotice; !notice.empty())
                report("backup of " + clientName(code) + " to " + archive + ": " + notice);
            if (!failure.empty()) {
                report("backup of " + clientName(code) + " to " + archive + " failed: " + failure);
                JobFailed = true;
            }
        }
    }

    void Restore(const std::vector<std::string>& args) {
        // "/p:" with nothing after the colon names no folder by mistake: an invalid command, not a
        // silent success that restores nothing.
        if (args.size() < 3 || !plat::startsWithNoCase(args[1], "/f") || !plat::startsWithNoCase(args[2], "/p") ||
            (colonInThirdPlace(args[2]) && args[2].size() == 3)) {
            Error = true;
            return;
        }
        std::string archive, folder;
        if (!mapped(argumentRest(args[1]), archive) ||
            (colonInThirdPlace(args[2]) && !mapped(argumentRest(args[2]), folder)))
            return;
        // While Wine runs, a restore into the client is refused: nothing is made for it until it
        // is known whether it will run.
        const bool wine = plat::wineServerRunning(plat::prefixDir());
        if (!folder.empty())
            folder = wine ? plat::includeTrailingBackslash(folder) : madeFolder(folder);

        // Nothing left by an earlier reading may stand in for this file's own control file.
        plat::deleteFile(engine::WorkFile(engine::InfoBakFile));
        std::string why;
        const engine::TClientCode code = engine::ReadBackupClientCode(archive, &why);
        if (code == engine::ClientNone) {
            report("cannot read " + archive + " as a backup" + (why.empty() ? "" : " (" + why + ")") +
                   ": nothing restored");
            JobFailed = true;
            return;
        }
        std::vector<bool> available;
        uint8_t itemCount = 0;
        bool wrongClient = false;
        std::vector<std::string> identityNames, itemNames;
        engine::ListBackupContents(code, archive, available, itemCount, identityNames, itemNames, wrongClient);
        const engine::TSelectedArray identities = allTicked(identityNames);
        engine::TSelectedArray items;
        for (size_t k = 0; k < itemNames.size(); ++k)
            items.push_back({k < available.size() && available[k], itemNames[k]});

        if (folder.empty())
            return;  // "/p" without a folder restores nothing
        engine::ClearEngineOutcome();
        const bool intoFolder = CheckClientRunning(code, false);
        if (!intoFolder && engine::WineHoldsTheHivesFor(code)) {
            // Refused before anything is made: the prefix is left as it was found.
            report("restore of " + archive + " failed: " + engine::WineRunningText(plat::prefixDir().string()));
            JobFailed = true;
            return;
        }
        if (wine)
            folder = madeFolder(folder);
        if (intoFolder)
            engine::RestoreToCustomPath(archive, folder, code, identities, items, static_cast<int>(identities.size()),
                                        static_cast<int>(items.size()));
        else
            engine::RestoreEmailClient(archive, code, identities, items, static_cast<int>(identities.size()),
                                       static_cast<int>(items.size()));
        const std::string failure = jobFailure();
        if (!failure.empty()) {
            report("restore of " + archive + " failed: " + failure);
            JobFailed = true;
        }
    }

    void Open(const std::vector<std::string>& args) {
        Terminate = false;
        App().ShowMainForm = true;
        std::string file = args.size() > 1 ? args[1] : std::string();
        std::string mapped;
        if (ArgumentPath(file, mapped))
            file = mapped;
        form_.BackupFileName = file;
        form_.OpenFileMode = true;
    }

    void Uninstall() {
        // Scheduled backups end with the agent: else the next start would register it again.
        // Every step is tried; a step that failed is said, and the run fails instead of
        // reporting that the agent was removed.
        std::vector<std::string> failures;
        form_.S.AutoBackup = false;
        if (!SettingsStore::WriteBool("AutoBackup", false))
            failures.push_back("Scheduled backups could not be switched off: " + SettingsStore::LastWriteError());
        std::string error;
        if (!AgentControl::UnregisterAgent(&error))
            failures.push_back("The scheduling agent's start entry could not be removed: " + error);
        const AgentControl::StopResult stop = AgentControl::StopAgent();
        if (stop == AgentControl::StopResult::NoAccess || stop == AgentControl::StopResult::Failed) {
            plat::ui().messageBox(form_.Message("Message2"), "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Error);
            failures.push_back("The scheduling agent could not be ended.");
        }
        const std::filesystem::path agentFile = AgentControl::AgentPath(form_.S.AppFolder);
        std::error_code ec;
        std::filesystem::remove(agentFile, ec);
        if (ec && std::filesystem::symlink_status(agentFile).type() != std::filesystem::file_type::not_found)
            failures.push_back("The scheduling agent's file " + agentFile.string() +
                               " could not be deleted: " + ec.message());

        if (!failures.empty()) {
            std::string text;
            for (const std::string& f : failures)
                text += (text.empty() ? "" : "\n") + f;
            plat::ui().messageBox(text, "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Error);
            JobFailed = true;
            App().Terminate();
            return;
        }
        const std::string question = form_.Message("Message50") + "\n\r" + form_.Message("Message51");
        const plat::MsgResult answer =
            plat::ui().messageBox(question, "Kestrune", plat::MsgButtons::YesNo, plat::MsgIcon::Question);
        // Without a display there is no browser to show the page in.
        if (answer == plat::MsgResult::Yes && !App().Headless) {
            const std::string address = ProductWebAddress() + "?v=feedback";
            if (!OpenWebAddress(address))
                ReportOpenFailure(address);
        }
        App().Terminate();
    }

private:
    // A path argument as a Windows path; a host path on no drive of the prefix is an invalid command.
    bool mapped(const std::string& text, std::string& winPath) {
        if (ArgumentPath(text, winPath))
            return true;
        report("no drive of the prefix holds " + text);
        Error = true;
        return false;
    }

    TForm1& form_;
};

}  // namespace

std::vector<int> ClientCodesFromList(const std::string& list) {
    std::vector<int> codes;
    for (const Keyword& k : kKeywords)
        if (list.find(k.word) != std::string::npos)
            codes.push_back(k.code);
    return codes;
}

std::vector<std::string> UnknownClientWords(const std::string& list) {
    // Keywords are found in the lower-cased list; lower-casing keeps every byte in its place.
    const std::string lower = plat::lowerAscii(list);
    std::vector<bool> taken(list.size(), false);
    for (const Keyword& k : kKeywords) {
        const std::string word = k.word;
        for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1))
            std::fill(taken.begin() + at, taken.begin() + at + word.size(), true);
    }
    const auto separator = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x80 && !std::isalnum(u);
    };
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && !taken[i] && !separator(list[i])) {
            word += list[i];
            continue;
        }
        if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
        word.clear();
    }
    return words;
}

bool ArgumentPath(const std::string& text, std::string& winPath) {
    const bool driveLetter = text.size() >= 2 && text[1] == ':' &&
                             ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
    if (text.empty() || driveLetter || text[0] == '\\') {
        winPath = text;
        return true;
    }
    std::error_code ec;
    std::filesystem::path host = std::filesystem::absolute(text, ec);
    if (ec)
        return false;
    const bool folderForm = text.back() == '/';
    host = host.lexically_normal();
    std::optional<std::string> mapped = plat::toWindowsPath(host);
    if (!mapped)
        return false;
    winPath = folderForm ? plat::includeTrailingBackslash(*mapped) : *mapped;
    return true;
}

}  // namespace cmdline

void ProcessCommandLine(TForm1& form, const std::vector<std::string>& args) {
    if (args.empty())
        return;
    cmdline::UnattendedCloseQuestion unattended;
    form.Tray1->Show();

    cmdline::Run run(form);
    const std::string mode = plat::lowerAscii(args[0]);
    if (mode == "/auto")
        run.Auto();
    if (mode == "/uninstall")
        run.Uninstall();
    if (mode == "/b")
        run.Backup(args);
    if (mode == "/r")
        run.Restore(args);
    if (mode == "/o")
        run.Open(args);

    if (run.Error)
        plat::ui().messageBox(form.Message("Message1"), "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Error);
    form.Tray1->Close();

    App().ExitCode = run.Error ? cmdline::ExitInvalidCommand : run.JobFailed ? cmdline::ExitJobFailed : 0;
    if (run.Terminate)
        App().Terminate();
}
