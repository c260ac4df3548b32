/*
 * Presents chosen zip entries to libarchive as a small archive of their own. The constructor lays
 * the entries' bytes end to end from view offset zero as pieces. It copies each entry's central
 * directory record with its local header offset moved to the new position, then builds a fresh
 * directory and end record into `tail_`. openReader rewinds the view and opens libarchive on it.
 * read then serves piece bytes from the volumes or tail bytes from memory, and spanHoldsItsData
 * checks a span before it is used.
 */
#include "archive/zip_view.h"

#include "archive/stream_callbacks.h"

#include <archive.h>

#include <algorithm>
#include <cstdio>

namespace sqx {
namespace {

// Little-endian readers; the put functions append little-endian values, the set functions
// overwrite them in place.
unsigned get16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
uint32_t get32(const unsigned char* p) {
    return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}

void put16(std::string& o, uint32_t v) {
    o += static_cast<char>(v & 0xff);
    o += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& o, uint32_t v) {
    put16(o, v & 0xffff);
    put16(o, v >> 16);
}
void put64(std::string& o, uint64_t v) {
    put32(o, static_cast<uint32_t>(v));
    put32(o, static_cast<uint32_t>(v >> 32));
}
void set32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void set64(char* p, uint64_t v) {
    set32(p, static_cast<uint32_t>(v));
    set32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A central directory record with its local header offset changed to `offset`, in the field
// that holds it (the zip64 field when the plain one says so). The new offset is never larger.
std::string movedRecord(std::string rec, uint64_t offset) {
    auto* h = reinterpret_cast<unsigned char*>(rec.data());
    // The offset field sits at byte 42 of a central record; 0xFFFFFFFF there means the real offset
    // is in the zip64 extra field (id 1).
    if (get32(h + 42) != 0xFFFFFFFFu) {
        set32(rec.data() + 42, static_cast<uint32_t>(offset));
        return rec;
    }
    const size_t nameLen = get16(h + 28), extraLen = get16(h + 30);
    size_t x = 46 + nameLen;
    const size_t end = std::min(rec.size(), x + extraLen);
    while (x + 4 <= end) {
        const size_t id = get16(h + x), len = get16(h + x + 2);
        if (x + 4 + len > end)
            break;
        if (id == 0x0001) {
            // In that field the uncompressed size (saturated at 24) and compressed size (saturated
            // at 20) come first, 8 bytes each, so with both saturated the offset is at 16.
            size_t pos = (get32(h + 24) == 0xFFFFFFFFu ? 8 : 0) + (get32(h + 20) == 0xFFFFFFFFu ? 8 : 0);
            // A field too short to hold the offset is left unchanged.
            if (pos + 8 <= len)
                set64(rec.data() + x + 4 + pos, offset);
            break;
        }
        x += 4 + len;
    }
    return rec;
}

}  // namespace

ZipView::ZipView(VolumeSet& volumes, const DirectoryMap& map, const std::vector<size_t>& spans) : volumes_(volumes) {
    std::string directory;
    for (size_t k : spans) {
        const DirectorySpan& s = map.spans[k];
        // Spans of 100 and 50 bytes become pieces at 0 and 100, records pointing there, and the
        // tail at 150.
        pieces_.push_back({total_, s.local, s.end - s.local});
        directory += movedRecord(map.records.substr(s.recordAt, s.recordLen), total_);
        total_ += s.end - s.local;
    }
    const uint64_t count = spans.size(), cdAt = total_, cdSize = directory.size();
    tail_ = std::move(directory);
    // Any value that does not fit the plain end record's 16- or 32-bit fields, or equals their
    // all-ones marker, makes those fields all ones and adds zip64 records.
    const bool wide = count >= 0xFFFF || cdAt >= 0xFFFFFFFFu || cdSize >= 0xFFFFFFFFu;
    if (wide) {
        // The zip64 end record starts right after the directory, and the locator points to it.
        const uint64_t recAt = cdAt + cdSize;
        put32(tail_, 0x06064b50u);
        // Size of the zip64 end record after its signature and this field.
        put64(tail_, 44);
        put16(tail_, 45);
        put16(tail_, 45);
        put32(tail_, 0);
        put32(tail_, 0);
        put64(tail_, count);
        put64(tail_, count);
        put64(tail_, cdSize);
        put64(tail_, cdAt);
        put32(tail_, 0x07064b50u);
        put32(tail_, 0);
        put64(tail_, recAt);
        put32(tail_, 1);
    }
    put32(tail_, 0x06054b50u);
    put16(tail_, 0);
    put16(tail_, 0);
    put16(tail_, wide ? 0xFFFF : static_cast<uint32_t>(count));
    put16(tail_, wide ? 0xFFFF : static_cast<uint32_t>(count));
    put32(tail_, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(cdSize));
    put32(tail_, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(cdAt));
    put16(tail_, 0);
    tailAt_ = total_;
    total_ += tail_.size();
}

int ZipView::openReader(struct archive* a) {
    pos_ = 0;
    setStreamCallbacks(a, this);
    return archive_read_open1(a);
}

int64_t ZipView::read(const void** buffer) {
    if (pos_ >= total_)
        return 0;
    // The rest of the tail is returned in a single call.
    if (pos_ >= tailAt_) {
        *buffer = tail_.data() + (pos_ - tailAt_);
        const int64_t n = static_cast<int64_t>(total_ - pos_);
        pos_ = total_;
        return n;
    }
    // Finds the last piece starting at or before pos_.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos_,
                               [](uint64_t p, const Piece& piece) { return p < piece.at; });
    const Piece& piece = *(it - 1);
    if (buffer_.empty())
        buffer_.resize(kReadChunk);
    // A read stops at the piece's end because the next piece's bytes lie elsewhere in the volumes;
    // read sizes double up to kReadChunk.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(readSize_, piece.at + piece.size - pos_));
    readSize_ = std::min(readSize_ * 2, kReadChunk);
    const int64_t n = volumes_.readSome(piece.from + (pos_ - piece.at), buffer_.data(), want);
    if (n < 0)
        return -1;
    if (n == 0)
        return 0;  // the archive is shorter than its directory says
    pos_ += static_cast<uint64_t>(n);
    *buffer = buffer_.data();
    return n;
}

int64_t ZipView::seek(int64_t offset, int whence) {
    return seekStream(pos_, total_, readSize_, offset, whence);
}

bool spanHoldsItsData(VolumeSet& volumes, const DirectorySpan& span) {
    unsigned char h[30];
    // 30 is the fixed size of a local header.
    if (span.end - span.local < sizeof h)
        return false;
    size_t got = 0;
    // readSome may return fewer bytes than asked.
    while (got < sizeof h) {
        const int64_t n = volumes.readSome(span.local + got, h + got, sizeof h - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    if (get32(h) != 0x04034b50u)
        return false;
    // A header at 1000 with name length 10 and extra length 20 gives dataAt 1060; with end at
    // 1500, compressedSize must be at most 440.
    const uint64_t dataAt = span.local + sizeof h + get16(h + 26) + get16(h + 28);
    return dataAt <= span.end && span.compressedSize <= span.end - dataAt;
}

}  // namespace sqx
