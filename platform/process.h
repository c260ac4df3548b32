// Processes of the Wine prefix we work on: listing, ending one by identity, starting programs.
//
// Which processes count: those of our own user (effective uid) whose prefix is ours. A process's
// prefix is read from its environment (/proc/<pid>/environ): WINEPREFIX when set and not empty
// (relative to the process's working folder when relative); else <HOME>/.wine when that exists;
// else ${XDG_DATA_HOME:-<HOME>/.local/share}/kestrune/prefix, with HOME and XDG_DATA_HOME taken
// from the process's own environment. It is ours when it names the same folder as
// plat::prefixDir(). A process whose environment cannot be read is never ours; this process
// itself always is. Zombies and kernel threads are skipped.
//
// A process's name is the last part of its argv[0], split at both '\' and '/': programs under
// Wine show their Windows path there ("C:\Program Files\Outlook Express\msimn.exe").
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct ProcessEntry {
    int pid = 0;
    int parentPid = 0;
    int threads = 0;
    // The Windows base priority that matches the scheduling: 4 idle (nice >= 15), 6 below normal
    // (nice 1..14), 8 normal, 10 above normal (nice -1..-10), 13 high (nice < -10), 24 real time.
    int basePriority = 8;
    std::string exePath;  // argv[0] as the process shows it (its comm when argv is empty)
    std::string name;     // file-name part of exePath
};

// The name part of an argv[0]: after the last '\' or '/'.
std::string processNameFromArgv0(std::string_view argv0);

// Processes of our user and prefix, ascending pid (the order of a snapshot), zombies skipped.
std::vector<ProcessEntry> listProcesses();

// One process by pid when it is running, of our user and of our prefix.
std::optional<ProcessEntry> findProcess(int pid);

// The folder that the process's environment makes its prefix (rule above); nullopt when the
// process is gone or its environment cannot be read.
std::optional<std::filesystem::path> processPrefix(int pid);

// The host file of the process's executable: argv[0] resolved as a Windows path when it has a
// drive letter, else argv[0] when absolute, else /proc/<pid>/exe. Empty when none is found.
std::filesystem::path executableFile(const ProcessEntry& process);

enum class EndResult {
    Ended,         // the process ended within the time limit
    Gone,          // no such process any more (vanished since it was listed): nothing done
    NameMismatch,  // the pid now belongs to a program of another name: nothing done
    NotOurs,       // another user's or another prefix's process: nothing done
    TimedOut,      // still running after the time limit (also after SIGKILL)
    Failed         // the system refused (permission, no pidfd support)
};
const char* endResultText(EndResult result);

// Ends process `pid` only when it is still ours and still named `expectedName` (compared without
// regard to case). Holds a pid file descriptor from the check to the end, so that a reused pid
// is never hit. Sends SIGTERM and waits up to `timeLimit`; then SIGKILL and waits up to
// `timeLimit` again. This process itself is never ended (NotOurs).
EndResult endProcess(int pid, std::string_view expectedName,
                     std::chrono::milliseconds timeLimit = std::chrono::milliseconds(5000));

// Starts a program from an argument vector (argv[0] is the program: a path, or a name looked up
// in PATH), never through a shell. The program runs detached in its own session and is reaped by
// the system, not by us. `extraEnv` entries ("NAME=value") replace or extend the inherited
// environment; an entry without "=" removes that variable. Standard input, output and error are
// /dev/null and no other descriptor of ours is inherited, so the program never holds our
// caller's pipes or our files open. Returns the
// program's pid, or nullopt with `error` set when it could not be run (also when exec failed).
std::optional<int> startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                                std::string* error = nullptr);

// True while a process with this pid exists and is not a zombie (any user, any prefix).
bool processAlive(int pid);

}  // namespace plat
