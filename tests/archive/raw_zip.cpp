#include "tests/archive/raw_zip.h"

#include <cstdint>
#include <fstream>

#include "tests/support/zip_crc.h"

namespace sqxt {
namespace {

void u16(std::string& o, uint32_t v) {
    o += static_cast<char>(v & 0xff);
    o += static_cast<char>((v >> 8) & 0xff);
}
void u32(std::string& o, uint32_t v) {
    u16(o, v & 0xffff);
    u16(o, v >> 16);
}

}  // namespace

void writeRawZip(const std::filesystem::path& path, const std::vector<RawEntry>& entries) {
    std::string out, central;
    for (const auto& e : entries) {
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = ktest::zipCrc32(e.data);
        uint32_t mode = e.symlink ? 0120777u : e.directory ? 040755u : 0100644u;
        out += "PK\x03\x04";
        u16(out, 10);
        u16(out, 0x0800);
        u16(out, 0);
        u16(out, 0);
        u16(out, 0x21);
        u32(out, crc);
        u32(out, static_cast<uint32_t>(e.data.size()));
        u32(out, static_cast<uint32_t>(e.data.size()));
        u16(out, static_cast<uint32_t>(e.name.size()));
        u16(out, 0);
        out += e.name;
        out += e.data;

        central += "PK\x01\x02";
        u16(central, 0x031e);
        u16(central, 10);
        u16(central, 0x0800);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, static_cast<uint32_t>(e.data.size()));
        u32(central, static_cast<uint32_t>(e.data.size()));
        u16(central, static_cast<uint32_t>(e.name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, mode << 16 | (e.directory ? 0x10u : 0u));
        u32(central, offset);
        central += e.name;
    }
    uint32_t cdOffset = static_cast<uint32_t>(out.size());
    out += central;
    out += "PK\x05\x06";
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<uint32_t>(entries.size()));
    u16(out, static_cast<uint32_t>(entries.size()));
    u32(out, static_cast<uint32_t>(central.size()));
    u32(out, cdOffset);
    u16(out, 0);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << out;
}

}  // namespace sqxt
