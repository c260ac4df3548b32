/*
 * Computes CRC-32 bit by bit: starts from all ones, shifts eight rounds per byte, inverts the
 * result.
 */
#include "tests/support/zip_crc.h"

namespace ktest {

uint32_t zipCrc32(const std::string& data) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

}  // namespace ktest
