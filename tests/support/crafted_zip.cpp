/*
 * Builds ZIP archives byte by byte for tests, including bzip2 entries of zeros whose listed sizes
 * may differ from their content. For each entry, writeCraftedZip appends a local header, name,
 * extra fields and body to the output, and collects a matching central header in a second buffer.
 * It then appends that buffer and the end record. bzip2Zeros gets its compressed data from a
 * python3 child process through a temporary file, and bytesBelow sums the sizes of regular files
 * under a folder.
 */
#include "tests/support/crafted_zip.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "tests/support/zip_crc.h"

namespace ktest {
namespace {

// Appends the low `bytes` bytes of v little-endian, as ZIP fields are stored; put(o, 0x0102, 2)
// adds 0x02 then 0x01.
void put(std::string& o, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        o += static_cast<char>((v >> (8 * i)) & 0xff);
}

// `count` zero bytes compressed with bzip2 (by python, which every test machine has).
std::string bzip2Zeros(uint64_t count) {
    // mkstemp creates the file and fills in the X's. The file is closed at once, and the shell
    // redirect writes into it by name.
    char tmpl[] = "/tmp/kestrune-bz2-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0)
        throw std::runtime_error("mkstemp");
    ::close(fd);
    // Feeds the compressor 16 MiB slices of zeros (1 << 24), so a count of many gigabytes never
    // needs that much memory, only room for the compressed output.
    const std::string cmd =
        "python3 -c 'import bz2, sys\nc = bz2.BZ2Compressor(9)\nb = bytes(1 << 24)\nn = " + std::to_string(count) +
        "\nout = []\nwhile n > 0:\n    out.append(c.compress(b[:min(n, len(b))]))\n    n -= min(n, len(b))\n"
        "out.append(c.flush())\nsys.stdout.buffer.write(b\"\".join(out))' > " +
        std::string(tmpl);
    // A non-zero status from the shell (python3 missing or failing) throws instead of returning a
    // partial stream.
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("python3 bz2 failed");
    std::ifstream in(tmpl, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::remove(tmpl);
    return ss.str();
}

}  // namespace

void writeCraftedZip(const std::filesystem::path& path, const std::vector<CraftedEntry>& entries) {
    std::string out, central;
    for (const CraftedEntry& e : entries) {
        // An entry with zeros > 0 ignores `data`. Its CRC field is written as 0 and its method as
        // 12, which is bzip2 in ZIP.
        const bool packed = e.zeros > 0;
        const std::string body = packed ? bzip2Zeros(e.zeros) : e.data;
        // A listed size overrides the true uncompressed size in both headers, which is how an
        // entry is made to lie.
        const uint64_t size = e.listed.value_or(packed ? e.zeros : e.data.size());
        const uint32_t crc = packed ? 0 : zipCrc32(e.data);
        const uint16_t method = packed ? 12 : 0;
        // At 0xffffffff or more, the 32-bit fields hold 0xffffffff and the real sizes go into a
        // ZIP64 extra field (id 1, 16 bytes: uncompressed, then compressed size). For example, a
        // listed size of 5000000000 makes the entry wide.
        const bool wide = size >= 0xffffffffu;
        std::string extra;
        if (wide) {
            put(extra, 1, 2);
            put(extra, 16, 2);
            put(extra, size, 8);
            put(extra, body.size(), 8);
        }
        if (!e.unicodePath.empty()) {
            // The Info-ZIP Unicode path field (0x7075) holds version 1, the CRC-32 of the header
            // name it stands for, then the path; its length is those 5 bytes plus the path.
            put(extra, 0x7075, 2);
            put(extra, 5 + e.unicodePath.size(), 2);
            put(extra, 1, 1);
            put(extra, zipCrc32(e.name), 4);
            extra += e.unicodePath;
        }
        // localName lets the local header carry a different name from the central directory's.
        const std::string& localName = e.localName.empty() ? e.name : e.localName;
        // The offset of this local header is recorded in the central header so readers can find
        // it.
        const uint64_t offset = out.size();
        const uint32_t shortSize = wide ? 0xffffffffu : static_cast<uint32_t>(size);
        const uint32_t shortPacked = wide ? 0xffffffffu : static_cast<uint32_t>(body.size());
        // From the version needed on, the local and the central header write the same fields.
        const auto putShared = [&](std::string& o, const std::string& name) {
            // Version needed to extract, then the flags, where bit 11 (0x0800) marks names as
            // UTF-8, then the method and fixed time and date fields.
            put(o, wide ? 45 : 46, 2);
            put(o, 0x0800, 2);
            put(o, method, 2);
            put(o, 0, 2);
            put(o, 0x21, 2);
            put(o, crc, 4);
            put(o, shortPacked, 4);
            put(o, shortSize, 4);
            put(o, name.size(), 2);
            put(o, extra.size(), 2);
        };
        out += "PK\x03\x04";
        putShared(out, localName);
        out += localName + extra + body;

        central += "PK\x01\x02";
        // Version made by: high byte 3 marks a Unix host, which tells readers to take the mode
        // from the upper half of the external attributes.
        put(central, 0x0300 | 46, 2);
        putShared(central, e.name);
        // File comment length, disk number start and internal attributes, all zero.
        put(central, 0, 2);
        put(central, 0, 2);
        put(central, 0, 2);
        // MS-DOS's folder bit beside the Unix mode, as Info-ZIP writes a folder.
        const uint64_t dosFolder = (e.unixMode & 0170000) == 0040000 ? 0x10 : 0;
        // For example, mode 040755 is a folder and gives (040755 << 16) | 0x10, while a regular
        // 0100644 gets no DOS bit.
        put(central, static_cast<uint64_t>(e.unixMode) << 16 | dosFolder, 4);
        put(central, offset, 4);
        central += e.name + extra;
    }
    // The central directory follows all local entries, and its offset goes into the end record.
    const uint64_t cdOffset = out.size();
    out += central;
    out += "PK\x05\x06";
    // End of central directory: this disk and the start disk are 0, then the entry counts for this
    // disk and in total, the directory size and offset, and an empty comment.
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, entries.size(), 2);
    put(out, entries.size(), 2);
    put(out, central.size(), 4);
    put(out, cdOffset, 4);
    put(out, 0, 2);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << out;
}

// An error ends the walk quietly, so an unreadable folder yields a partial sum. Symlinks are
// skipped so their targets are not counted.
uint64_t bytesBelow(const std::filesystem::path& dir) {
    uint64_t sum = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            sum += it->file_size(ec);
    return sum;
}

}  // namespace ktest
