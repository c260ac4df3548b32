// The agent's loop: a tick every second; after the warm-up ticks each tick checks the schedule
// in HKEY_CURRENT_USER\Software\Kestrune and starts the program with "/auto" when a backup is due.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>

namespace ward {

struct AgentTiming {
    std::chrono::milliseconds tick{1000};
    int warmUpTicks = 12;  // ticks that only count before the first check
};

// The default timing; KESTRUNE_AGENT_TICK_MS (1..60000) shortens the tick for tests.
AgentTiming timingFromEnvironment();

enum class CheckResult {
    Skipped,  // a schedule value is missing or of another type: try again next tick
    NotDue,
    Started,      // the program was started and LastBackupDate advanced
    StartFailed,  // the program could not be started: the agent ends
    WriteFailed,  // started, but LastBackupDate could not be stored: the agent ends
    PrefixGone    // the prefix folder no longer exists: the agent ends
};

class TIdleMonitor {
public:
    explicit TIdleMonitor(std::filesystem::path programFolder, AgentTiming timing = {});

    bool Stopped = false;

    // Ticks until Stopped: the warm-up ticks only count, every later tick runs check().
    void Run();

    // One schedule check at the clock of plat::ui(). Sets Stopped when the agent must end.
    CheckResult check();

    const std::filesystem::path& programFolder() const { return programFolder_; }
    std::filesystem::path programPath() const;

private:
    std::filesystem::path programFolder_;
    AgentTiming timing_;
};

}  // namespace ward
