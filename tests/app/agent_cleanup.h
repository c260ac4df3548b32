// Ends the agents a test started, should a failed assertion leave one running.
#pragma once
#include "platform/process.h"

namespace wtest {

struct AgentCleanup {
    ~AgentCleanup() {
        for (const auto& p : plat::listProcesses())
            if (p.name == "wardmere")
                plat::endProcess(p.pid, "wardmere");
    }
};

}  // namespace wtest
