// The command-line modes of the program, run after every window exists and before the event
// loop. A mode that ends the program calls App().Terminate(); "/o" leaves the main window to show.
//
//   /auto                       the scheduled backups (app/ScheduledRun.h)
//   /b /c:<clients> /p:<folder> back up the named clients into a folder
//   /r /f:<file> /p[:<folder>]  restore a backup (into the client, or into the folder when the
//                               client's program runs and is not closed; "/p" alone: nothing)
//   /o <file>                   open the main window on a backup file
//   /uninstall                  remove and end the scheduling agent
//
// App().ExitCode tells how the run went: 0 success, ExitInvalidCommand after "Invalid command!",
// ExitJobFailed when a job failed, stopped, was skipped, had nothing readable to restore,
// "/b" named a word that is no client, no client at all, or a client family, or "/uninstall"
// could not switch scheduled backups off, remove the agent's start entry, end it or delete it; ExitStartupFailed
// when the archive library could not be loaded (no mode ran).
#pragma once
#include <string>
#include <vector>

class TForm1;

namespace cmdline {

inline constexpr int ExitInvalidCommand = 1;
inline constexpr int ExitJobFailed = 2;
inline constexpr int ExitStartupFailed = 3;

// A "/b" client list (lower-cased) to client codes: each keyword found anywhere in it, in the
// fixed keyword order, at most once.
std::vector<int> ClientCodesFromList(const std::string& list);

// The words of a "/b" client list that name no client: what is left of the list, as given, once
// every keyword found in it is taken out, split at blanks and punctuation; each word once.
std::vector<std::string> UnknownClientWords(const std::string& list);

// The folder or file part of an argument as a Windows path. Text beginning with a drive letter
// and a colon, or with a backslash, is a Windows path and stays as given; other text is a host
// path (relative ones to the current folder), mapped to the prefix's drives. False when a host
// path lies on no drive of the prefix.
bool ArgumentPath(const std::string& text, std::string& winPath);

}  // namespace cmdline

// args: the arguments without the program name.
void ProcessCommandLine(TForm1& form, const std::vector<std::string>& args);
