/*
 * Checks that an ELF file of this process's class and byte order is whole before it is loaded. It
 * reads the header, then section headers and program headers through readTable, which checks each
 * table's bounds before reading it. It then rejects any segment, or any section that has file
 * bytes, reaching past the file size. readAt, within and readTable keep every offset and size
 * check free of wraparound.
 */
#include "engine/ElfImage.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace engine {

namespace {

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool readAt(int fd, uint64_t offset, void* out, size_t size) {
    auto* p = static_cast<char*>(out);
    // pread may return fewer bytes than asked, so it is repeated; a return of 0 (end of file)
    // counts as failure, which is what a cut-short file gives.
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// [offset, offset + length) within a file of `fileSize` bytes, without wrapping around.
bool within(uint64_t offset, uint64_t length, uint64_t fileSize) {
    // Subtracting instead of adding cannot wrap: offset 90, length 20, fileSize 100 gives 20 <=
    // 10, false.
    return offset <= fileSize && length <= fileSize - offset;
}

// Reads a table of `count` entries of `entrySize` bytes at `offset` into `out`, after checking it
// lies within the file.
template <typename Entry>
bool readTable(int fd, uint64_t offset, uint64_t count, uint64_t entrySize, uint64_t fileSize,
               std::vector<Entry>& out) {
    // Bounding count by fileSize / sizeof(Entry) first keeps count * sizeof(Entry) from
    // overflowing.
    if (entrySize != sizeof(Entry) || count > fileSize / sizeof(Entry) ||
        !within(offset, count * sizeof(Entry), fileSize))
        return false;
    out.resize(static_cast<size_t>(count));
    return count == 0 || readAt(fd, offset, out.data(), out.size() * sizeof(Entry));
}

bool imageLiesInFile(int fd, uint64_t fileSize) {
    ElfW(Ehdr) header;
    if (fileSize < sizeof header || !readAt(fd, 0, &header, sizeof header))
        return false;
    static const unsigned char ownClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    static const unsigned char ownOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ownClass ||
        header.e_ident[EI_DATA] != ownOrder || header.e_ehsize != sizeof header)
        return false;

    // Section 0 carries the real counts when they do not fit the header's 16-bit fields.
    std::vector<ElfW(Shdr)> sections;
    if (header.e_shoff != 0) {
        uint64_t count = header.e_shnum;
        std::vector<ElfW(Shdr)> first;
        // Only section 0 is read at first, since it may hold the real counts.
        if (!readTable(fd, header.e_shoff, 1, header.e_shentsize, fileSize, first))
            return false;
        // An e_shnum of 0 means the section count is in section 0's sh_size.
        if (count == 0)
            count = first[0].sh_size;
        if (!readTable(fd, header.e_shoff, count, header.e_shentsize, fileSize, sections))
            return false;
    }
    uint64_t segmentCount = header.e_phnum;
    // With PN_XNUM the segment count is in section 0's sh_info, so a file without sections cannot
    // give it.
    if (segmentCount == PN_XNUM) {
        if (sections.empty())
            return false;
        segmentCount = sections[0].sh_info;
    }
    std::vector<ElfW(Phdr)> segments;
    if (!readTable(fd, header.e_phoff, segmentCount, header.e_phentsize, fileSize, segments))
        return false;
    bool loadable = false;
    for (const ElfW(Phdr) & segment : segments) {
        loadable = loadable || segment.p_type == PT_LOAD;
        if (!within(segment.p_offset, segment.p_filesz, fileSize))
            return false;
    }
    for (const ElfW(Shdr) & section : sections)
        if (section.sh_type != SHT_NOBITS && section.sh_type != SHT_NULL &&
            !within(section.sh_offset, section.sh_size, fileSize))
            return false;
    // A file whose segments all lie within it is still refused when none of them is loadable.
    return loadable;
}

}  // namespace

bool ElfImageLiesInFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool whole =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && imageLiesInFile(fd, static_cast<uint64_t>(st.st_size));
    ::close(fd);
    return whole;
}

}  // namespace engine
