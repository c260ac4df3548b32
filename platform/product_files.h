// File names of the programs that ship together in one folder, for code below the engine
// (the agent links only the platform layer).
#pragma once

namespace plat::files {

inline constexpr const char* ProgramFile = "kestrune";  // the interactive program
inline constexpr const char* AgentFile = "wardmere";    // the scheduling agent

}  // namespace plat::files
