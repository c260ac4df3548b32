// Write failures on cue, for tests of failure paths without timing: while a test has set a fault,
// a hive write or a registry export of a file it names fails as on a full disk. Off otherwise.
#pragma once
#include <filesystem>
#include <functional>

namespace plat {

// Whether the write of a (host) file is to fail; null: no write fails.
using WriteFault = std::function<bool(const std::filesystem::path& file)>;
void setWriteFault(WriteFault fault);
// Asked by the writers right before they write `file`.
bool writeFaults(const std::filesystem::path& file);

}  // namespace plat
