// The agent's program start: its own folder, one agent per prefix, the first tick, the loop.
#pragma once

namespace ward {

// Returns the process exit code: 0 when the loop ended or another agent already runs,
// 1 when the agent could not start at all.
int AgentMain();

}  // namespace ward
