// The CRC-32 that ZIP entries carry, for tests that write archives byte by byte.
#pragma once
#include <cstdint>
#include <string>

namespace ktest {

uint32_t zipCrc32(const std::string& data);

}  // namespace ktest
