#include "agent/AgentMain.h"

#include "agent/AgentUi.h"
#include "agent/IdleMonitor.h"
#include "agent/InstanceLock.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace ward {

int AgentMain()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "wardmere: cannot find its own folder: %s\n", ec.message().c_str());
        return 1;
    }

    const std::filesystem::path lockFile = agentLockFile();
    std::filesystem::create_directories(lockFile.parent_path(), ec);
    InstanceLock lock(lockFile);
    if (!lock.held()) {
        if (lock.heldElsewhere())
            return 0;   // an agent already watches this prefix
        std::fprintf(stderr, "wardmere: %s\n", lock.error().c_str());
        return 1;
    }

    plat::setUi(std::make_shared<AgentUi>());
    const AgentTiming timing = timingFromEnvironment();
    TIdleMonitor monitor(exe.parent_path(), timing);
    std::this_thread::sleep_for(timing.tick);   // the first tick is taken by the start
    monitor.Run();
    return 0;
}

} // namespace ward
