#include "agent/AgentMain.h"

#include "agent/AgentUi.h"
#include "agent/IdleMonitor.h"
#include "agent/InstanceLock.h"

#include "platform/prefix.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace ward {

int AgentMain() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "wardmere: cannot find its own folder: %s\n", ec.message().c_str());
        return 1;
    }

    // The prefix is fixed for the agent's life and handed on to the program it starts.
    const std::filesystem::path prefix = plat::prefixDir();
    if (!std::filesystem::is_directory(prefix, ec)) {
        std::fprintf(stderr, "wardmere: no prefix at %s\n", prefix.c_str());
        return 1;
    }
    ::setenv("WINEPREFIX", prefix.c_str(), 1);

    InstanceLock lock(agentLockFile());
    if (!lock.held()) {
        if (lock.heldElsewhere())
            return 0;  // an agent already watches this prefix
        std::fprintf(stderr, "wardmere: %s\n", lock.error().c_str());
        return 1;
    }

    plat::setUi(std::make_shared<AgentUi>());
    const AgentTiming timing = timingFromEnvironment();
    TIdleMonitor monitor(exe.parent_path(), timing);
    std::this_thread::sleep_for(timing.tick);  // the first tick is taken by the start
    monitor.Run();
    return 0;
}

}  // namespace ward
