#include "archive/central_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace sqx {
namespace {

constexpr size_t kHeaderSize = 46;

unsigned get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t get32(const unsigned char* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }

// Hosts whose external attributes carry a Unix mode in their upper half.
bool unixHost(unsigned madeBy)
{
    const unsigned host = madeBy >> 8;
    return host == 3 || host == 19;  // Unix, OS X
}

} // namespace

std::unordered_set<std::string> specialEntryNames(const VolumeSet& volumes)
{
    std::unordered_set<std::string> names;
    uint64_t offset = 0, size = 0;
    if (!volumes.centralDirectory(&offset, &size) || size > volumes.totalSize())
        return names;
    std::vector<unsigned char> cd(static_cast<size_t>(size));
    if (!volumes.readAt(offset, cd.data(), cd.size()))
        return names;
    size_t at = 0;
    while (at + kHeaderSize <= cd.size()) {
        const unsigned char* h = cd.data() + at;
        if (get32(h) != 0x02014b50u)
            break;
        const size_t nameLen = get16(h + 28), extraLen = get16(h + 30), commentLen = get16(h + 32);
        if (at + kHeaderSize + nameLen > cd.size())
            break;
        const uint32_t type = (get32(h + 38) >> 16) & S_IFMT;
        if (unixHost(get16(h + 4)) && type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK) {
            names.emplace(reinterpret_cast<const char*>(h + kHeaderSize), nameLen);
            // A Unicode path field names the entry for libarchive in place of the name.
            const unsigned char* x = h + kHeaderSize + nameLen;
            const unsigned char* xEnd = x + std::min(extraLen, cd.size() - at - kHeaderSize - nameLen);
            while (x + 4 <= xEnd) {
                const size_t id = get16(x), len = get16(x + 2);
                if (x + 4 + len > xEnd)
                    break;
                if (id == 0x7075 && len > 5)
                    names.emplace(reinterpret_cast<const char*>(x + 9), len - 5);
                x += 4 + len;
            }
        }
        at += kHeaderSize + nameLen + extraLen + commentLen;
    }
    return names;
}

} // namespace sqx
