/*
 * Helpers for managing the agent: its path, its Run value in the LocalMachine hive through
 * plat::Registry, starting it with the program's WINEPREFIX, and finding or ending its processes
 * from the process list. Each registry function opens its own Registry, and RegisteredCommand
 * opens it read-only. ScheduleBaseDate turns a chosen start into the base date the agent counts
 * whole periods from.
 */
#include "app/AgentControl.h"

#include "platform/datetime.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/product_files.h"
#include "platform/registry.h"
#include "platform/strutil.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

namespace AgentControl {
namespace {

// The unsigned char parameter keeps std::tolower away from negative char values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::filesystem::path AgentPath(const std::filesystem::path& appFolder) {
    return appFolder / plat::files::AgentFile;
}

std::string RunCommand(const std::filesystem::path& agentPath) {
    return "\"" + agentPath.string() + "\"";
}

bool RegisterAgent(const std::filesystem::path& agentPath, std::string* error) {
    plat::Registry reg(plat::RegRoot::LocalMachine);
    if (reg.openKey(RunKeyPath, true) && reg.writeString(RunValueName, RunCommand(agentPath)))
        return true;
    // The message names the value ahead of the registry's own error text.
    if (error)
        *error = "Error setting data for value " + std::string(RunValueName) + ": " + reg.lastError();
    return false;
}

bool UnregisterAgent(std::string* error) {
    plat::Registry reg(plat::RegRoot::LocalMachine);
    // A missing value skips deletion and succeeds; only a failed open or a failed delete is an
    // error.
    if (!reg.openKey(RunKeyPath, true) || (reg.valueExists(RunValueName) && !reg.deleteValue(RunValueName))) {
        if (error)
            *error = reg.lastError();
        return false;
    }
    return true;
}

std::string RegisteredCommand() {
    plat::Registry reg(plat::RegRoot::LocalMachine);
    if (!reg.openKeyReadOnly(RunKeyPath))
        return {};
    return reg.readString(RunValueName).value_or("");
}

std::vector<int> RunningAgents() {
    // The match is a case-insensitive substring, unlike StopAgent's exact name compare, so a
    // process can be listed here yet left running there.
    const std::string agent = lower(plat::files::AgentFile);
    std::vector<int> pids;
    for (const plat::ProcessEntry& p : plat::listProcesses())
        if (lower(p.name).find(agent) != std::string::npos)
            pids.push_back(p.pid);
    return pids;
}

bool StartAgent(const std::filesystem::path& agentPath, std::string* error) {
    // The agent watches the program's prefix, whatever its own environment would choose.
    return plat::startProgram({agentPath.string()}, {"WINEPREFIX=" + plat::prefixDir().string()}, error).has_value();
}

StopResult StopAgent() {
    // The results combine across processes: NoAccess wins over everything, Failed wins over
    // Stopped, and Stopped only replaces NotRunning.
    StopResult result = StopResult::NotRunning;
    for (const plat::ProcessEntry& p : plat::listProcesses()) {
        if (p.name != plat::files::AgentFile)
            continue;
        switch (plat::endProcess(p.pid, plat::files::AgentFile)) {
            case plat::EndResult::Ended:
            case plat::EndResult::Gone:
                if (result == StopResult::NotRunning)
                    result = StopResult::Stopped;
                break;
            case plat::EndResult::NameMismatch:
            case plat::EndResult::NotOurs:
                break;  // the pid changed hands since the listing: not ours to end
            case plat::EndResult::Failed:
                result = StopResult::NoAccess;
                break;
            case plat::EndResult::TimedOut:
                if (result != StopResult::NoAccess)
                    result = StopResult::Failed;
                break;
        }
    }
    return result;
}

double ScheduleBaseDate(double startDate, double startTime, int interval, int period) {
    constexpr int64_t msPerDay = 86400000;
    const double day = std::floor(startDate);
    // The modulo turns a time that rounds up to a full day (e.g. 23:59:59.9996) into 0.
    int64_t timeMs = std::llround((startTime - std::floor(startTime)) * static_cast<double>(msPerDay)) % msPerDay;
    const double n = interval;
    double baseDay = day;
    switch (period) {
        case 0: {
            // Whole hours back from the start, borrowing days across midnight.
            timeMs -= static_cast<int64_t>(interval) * 3600000;
            // E.g. start 01:00 and 3 hours: timeMs = -7200000, borrow = (7200000 + 86399999) /
            // 86400000 = 1, giving 22:00 on the day before.
            const int64_t borrow = timeMs < 0 ? (-timeMs + msPerDay - 1) / msPerDay : 0;
            timeMs += borrow * msPerDay;
            baseDay = day - static_cast<double>(borrow);
            break;
        }
        case 1:
            baseDay = day - n;
            break;
        case 2:
            baseDay = day - 7 * n;
            break;
        case 3:
            // Only the whole day of incMonth's result is kept; the time of day always comes from
            // timeMs.
            baseDay = std::floor(plat::incMonth(day, -interval));
            break;
        default:
            break;
    }
    // Unknown periods leave baseDay at the start day, so the result is the start itself.
    return baseDay + static_cast<double>(timeMs) / static_cast<double>(msPerDay);
}

}  // namespace AgentControl
