// Registering, starting and stopping the scheduling agent. The registration is the value
// "Wardmere" of HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run (kept in
// Kestrune's own hive), holding the agent's host path in double quotes. The agent is started
// from an argument vector and ended by identity (pid and name), only within our prefix.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace AgentControl {

inline constexpr const char* RunKeyPath = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* RunValueName = "Wardmere";

// The agent's file in a program folder (AppFolder).
std::filesystem::path AgentPath(const std::filesystem::path& appFolder);

// The Run value's text for an agent file: its path in double quotes.
std::string RunCommand(const std::filesystem::path& agentPath);

// Writes the Run value. False with `error` set (naming the value) when it cannot be written.
bool RegisterAgent(const std::filesystem::path& agentPath, std::string* error = nullptr);
// Deletes the Run value; a missing value is no failure.
bool UnregisterAgent(std::string* error = nullptr);
// The Run value's text; "" when it is not there.
std::string RegisteredCommand();

// Pids of the agents of our prefix: processes whose name contains the agent's file name,
// compared without regard to case.
std::vector<int> RunningAgents();

// Starts the agent file detached; false with `error` set when it could not be run.
bool StartAgent(const std::filesystem::path& agentPath, std::string* error = nullptr);

enum class StopResult {
    NotRunning,  // no process of our prefix carries exactly the agent's name
    Stopped,     // every such process has ended
    NoAccess,    // a process could not be opened for ending
    Failed       // ending was refused or did not finish in time
};
// Ends the processes of our prefix named exactly like the agent's file and waits for them.
StopResult StopAgent();

// The base date-time the agent counts whole periods from, so that its first run falls on the
// chosen start day and time: the start (whole day of `startDate` + time of day of `startTime`)
// moved back by one interval of `interval` units of `period` (0 hours, 1 days, 2 weeks,
// 3 calendar months with the day clamped to the month's end; any other period: the start).
double ScheduleBaseDate(double startDate, double startTime, int interval, int period);

}  // namespace AgentControl
