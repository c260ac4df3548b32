/*
 * Reads a ZIP archive's central directory in one piece through the VolumeSet and walks its
 * records. specialEntries marks entries whose Unix file type is not regular, folder or link,
 * collects every spelling of their names, and orders the marks by local header offset; it stops
 * quietly at the first record it cannot parse. directoryMap walks the same records strictly, fails
 * on any malformed one, and turns the sorted offsets into spans. Both read Zip64 extra fields for
 * values stored as 0xFFFFFFFF.
 */
#include "archive/central_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace sqx {
namespace {

// This is the fixed part of a central directory record; the name, extra field and comment follow
// it, with their lengths at offsets 28, 30 and 32.
constexpr size_t kHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;

unsigned get16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
uint32_t get32(const unsigned char* p) {
    return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}
uint64_t get64(const unsigned char* p) {
    return get32(p) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

// Hosts whose external attributes carry a Unix mode in their upper half.
bool unixHost(unsigned madeBy) {
    const unsigned host = madeBy >> 8;
    return host == 3 || host == 19;  // Unix, OS X
}

// Calls `f(id, data, len)` for each field of an extra block.
template <class F>
void forEachExtra(const unsigned char* x, const unsigned char* end, F&& f) {
    while (x + 4 <= end) {
        const size_t id = get16(x), len = get16(x + 2);
        // A field whose declared length runs past the block ends the walk, so a truncated extra
        // block yields only its complete fields.
        if (x + 4 + len > end)
            break;
        f(id, x + 4, len);
        x += 4 + len;
    }
}

// Adds the name and any Unicode path field's name of one header.
void addNames(std::unordered_set<std::string>& names, const unsigned char* name, size_t nameLen,
              const unsigned char* extra, const unsigned char* extraEnd) {
    names.insert(specialNameKey({reinterpret_cast<const char*>(name), nameLen}));
    forEachExtra(extra, extraEnd, [&](size_t id, const unsigned char* d, size_t len) {
        // In the Unicode path field a version byte and a four-byte CRC come before the UTF-8 name,
        // hence the skip of 5.
        if (id == 0x7075 && len > 5)
            names.insert(specialNameKey({reinterpret_cast<const char*>(d + 5), len - 5}));
    });
}

}  // namespace

// Example: "Dir\File.TXT" becomes "dir/file.txt"; bytes outside A-Z, UTF-8 sequences included, are
// left as they are.
std::string specialNameKey(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

bool SpecialEntries::contains(size_t position, std::string_view name) const {
    if (position < byPosition.size() && byPosition[position])
        return true;
    return !names.empty() && names.count(specialNameKey(name)) != 0;
}

SpecialEntries specialEntries(const VolumeSet& volumes) {
    SpecialEntries out;
    uint64_t offset = 0, size = 0;
    if (!volumes.centralDirectory(&offset, &size) || size > volumes.totalSize())
        return out;
    std::vector<unsigned char> cd(static_cast<size_t>(size));
    if (!volumes.readAt(offset, cd.data(), cd.size()))
        return out;
    // Local header offset -> special; libarchive reads one entry per offset, in this order.
    std::map<uint64_t, bool> byOffset;
    bool any = false;
    size_t at = 0;
    while (at + kHeaderSize <= cd.size()) {
        const unsigned char* h = cd.data() + at;
        if (get32(h) != 0x02014b50u)
            break;
        const size_t nameLen = get16(h + 28), extraLen = get16(h + 30), commentLen = get16(h + 32);
        if (at + kHeaderSize + nameLen > cd.size())
            break;
        const unsigned char* x = h + kHeaderSize + nameLen;
        // The extra block is clipped to the buffer, so a record whose extra length overruns the
        // directory is still read for its name.
        const unsigned char* xEnd = x + std::min(extraLen, cd.size() - at - kHeaderSize - nameLen);
        uint64_t local = get32(h + 42);
        if (local == 0xFFFFFFFFu)
            forEachExtra(x, xEnd, [&](size_t id, const unsigned char* d, size_t len) {
                if (id != 0x0001)
                    return;
                // Zip64 fields appear only for values stored as 0xFFFFFFFF, in the order
                // uncompressed size, compressed size, offset; with both sizes wide, the offset
                // starts at byte 16.
                size_t skip = (get32(h + 24) == 0xFFFFFFFFu ? 8 : 0) + (get32(h + 20) == 0xFFFFFFFFu ? 8 : 0);
                if (skip + 8 <= len)
                    local = get64(d + skip);
            });
        const uint32_t type = (get32(h + 38) >> 16) & S_IFMT;
        const bool special =
            unixHost(get16(h + 4)) && type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK;
        // Several records may name one offset; the entry counts as special when any of them says
        // so.
        byOffset.emplace(local, false).first->second |= special;
        if (special) {
            any = true;
            addNames(out.names, h + kHeaderSize, nameLen, x, xEnd);
            // libarchive takes the name from the local header, which may differ.
            unsigned char lh[kLocalHeaderSize];
            if (volumes.readAt(local, lh, sizeof lh) && get32(lh) == 0x04034b50u) {
                // This buffer holds the local header's name and extra field, whose lengths sit at
                // offsets 26 and 28 of its 30 fixed bytes.
                std::vector<unsigned char> rest(get16(lh + 26) + get16(lh + 28));
                if (volumes.readAt(local + sizeof lh, rest.data(), rest.size()))
                    addNames(out.names, rest.data(), get16(lh + 26), rest.data() + get16(lh + 26),
                             rest.data() + rest.size());
            }
        }
        at += kHeaderSize + nameLen + extraLen + commentLen;
    }
    // byPosition stays empty unless some entry is special, so contains then answers from names
    // alone; the map's ascending keys give the reading order.
    if (any)
        for (const auto& [local, special] : byOffset)
            out.byPosition.push_back(special);
    return out;
}

std::optional<DirectoryMap> directoryMap(const VolumeSet& volumes) {
    uint64_t offset = 0, size = 0;
    if (!volumes.centralDirectory(&offset, &size) || size > volumes.totalSize() || !volumes.endRecordIsLibarchives())
        return std::nullopt;
    std::string cd(static_cast<size_t>(size), '\0');
    if (!volumes.readAt(offset, cd.data(), cd.size()))
        return std::nullopt;
    struct Record {
        uint64_t local, compressed;
        size_t at, len;
    };
    std::map<uint64_t, Record> byOffset;  // the first record per offset, as libarchive keeps it
    size_t at = 0;
    while (at < cd.size()) {
        const auto* h = reinterpret_cast<const unsigned char*>(cd.data()) + at;
        // Unlike specialEntries, a record that is short or lacks the signature voids the whole
        // map.
        if (at + kHeaderSize > cd.size() || get32(h) != 0x02014b50u)
            return std::nullopt;
        const size_t nameLen = get16(h + 28), extraLen = get16(h + 30), commentLen = get16(h + 32);
        const size_t len = kHeaderSize + nameLen + extraLen + commentLen;
        if (len > cd.size() - at)
            return std::nullopt;
        uint64_t local = get32(h + 42), compressed = get32(h + 20);
        const bool wideLocal = local == 0xFFFFFFFFu, wideCompressed = compressed == 0xFFFFFFFFu;
        const unsigned char* x = h + kHeaderSize + nameLen;
        forEachExtra(x, x + extraLen, [&](size_t id, const unsigned char* d, size_t n) {
            if (id != 0x0001)
                return;
            size_t pos = get32(h + 24) == 0xFFFFFFFFu ? 8 : 0;
            if (wideCompressed && pos + 8 <= n) {
                compressed = get64(d + pos);
                pos += 8;
            }
            if (wideLocal && pos + 8 <= n)
                local = get64(d + pos);
        });
        byOffset.emplace(local, Record{local, compressed, at, len});
        at += len;
    }
    DirectoryMap out;
    out.spans.reserve(byOffset.size());
    for (const auto& [local, r] : byOffset) {
        // Every local header must lie before the directory, or the last span would end before it
        // starts.
        if (local >= offset)
            return std::nullopt;
        DirectorySpan span;
        span.local = local;
        span.compressedSize = r.compressed;
        span.recordAt = out.records.size();
        span.recordLen = r.len;
        out.records.append(cd, r.at, r.len);
        // Ascending offsets let each span end at the next one's start: offsets 0, 120 and 500,
        // with the directory at 900, give spans 0-120, 120-500 and 500-900.
        if (!out.spans.empty())
            out.spans.back().end = local;
        out.spans.push_back(span);
    }
    if (!out.spans.empty())
        out.spans.back().end = offset;
    return out;
}

}  // namespace sqx
