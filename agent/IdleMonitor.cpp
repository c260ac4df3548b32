#include "agent/IdleMonitor.h"

#include "agent/Schedule.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/product_files.h"
#include "platform/registry.h"
#include "platform/ui_seam.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace ward {

namespace {

constexpr const char* kKeyPath = "\\Software\\Kestrune";
constexpr const char* kFailureText = "Auto Backup Failure!,Kestrune not found!";
constexpr const char* kFailureCaption = "Error!";

}  // namespace

AgentTiming timingFromEnvironment() {
    AgentTiming t;
    if (const char* v = std::getenv("KESTRUNE_AGENT_TICK_MS")) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && ms >= 1 && ms <= 60000)
            t.tick = std::chrono::milliseconds(ms);
    }
    return t;
}

TIdleMonitor::TIdleMonitor(std::filesystem::path programFolder, AgentTiming timing)
    : programFolder_(std::move(programFolder)), timing_(timing) {}

std::filesystem::path TIdleMonitor::programPath() const {
    return programFolder_ / plat::files::ProgramFile;
}

void TIdleMonitor::Run() {
    using clock = std::chrono::steady_clock;
    int ticks = 0;
    auto next = clock::now() + timing_.tick;
    while (!Stopped) {
        std::this_thread::sleep_until(next);
        // Ticks missed while the machine slept come as one, as timer messages do.
        next += timing_.tick;
        if (const auto now = clock::now(); next <= now)
            next = now + timing_.tick;
        if (ticks < timing_.warmUpTicks) {
            ++ticks;
            continue;
        }
        check();
    }
}

CheckResult TIdleMonitor::check() {
    // A prefix that was removed has no schedule left to watch (and must not be recreated).
    std::error_code ec;
    if (!std::filesystem::is_directory(plat::prefixDir(), ec)) {
        Stopped = true;
        return CheckResult::PrefixGone;
    }

    std::optional<double> last, startDate;
    std::optional<int32_t> period, interval;
    {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        if (!reg.openKey(kKeyPath, true))
            return CheckResult::Skipped;
        last = reg.readDateTime("LastBackupDate");
        const bool hasTime = reg.readDateTime("BackupTime").has_value();
        period = reg.readInteger("BackupPeriod");
        interval = reg.readInteger("BackupInterval");
        startDate = reg.readDateTime("BackupDate");
        // Until the program has stored the whole schedule there is nothing to check; the
        // program stops the agent itself when scheduling is switched off.
        if (!last || !hasTime || !period || !interval)
            return CheckResult::Skipped;
    }

    Schedule s;
    s.last = *last;
    s.period = *period;
    s.interval = *interval;
    if (s.period == PeriodMonths)
        s.preferredDay = preferredDayOfMonth(s.last, startDate.value_or(-1e300));
    const DueResult due = checkDue(s, plat::ui().now());
    if (!due.due)
        return CheckResult::NotDue;

    std::string error;
    // The program works on the agent's prefix, whatever its own environment would choose.
    const std::string prefixEnv = "WINEPREFIX=" + plat::prefixDir().string();
    if (!plat::startProgram({programPath().string(), "/auto"}, {prefixEnv}, &error)) {
        plat::ui().messageBox(kFailureText, kFailureCaption, plat::MsgButtons::Ok, plat::MsgIcon::Error);
        Stopped = true;
        return CheckResult::StartFailed;
    }

    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKey(kKeyPath, true) || !reg.writeDateTime("LastBackupDate", due.newLast)) {
        // Without the new base date every tick would start the program again.
        std::fprintf(stderr, "wardmere: cannot store LastBackupDate: %s\n", reg.lastError().c_str());
        Stopped = true;
        return CheckResult::WriteFailed;
    }
    return CheckResult::Started;
}

}  // namespace ward
