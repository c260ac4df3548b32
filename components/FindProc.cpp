/*
 * Keeps a list of running processes sorted case-insensitively by the name taken from each
 * process's argv0, holding one entry per name. Refresh builds a TProcessInfo for each process from
 * plat::listProcesses, adding priority text and an executable type that ShellExeType reads from
 * the file's headers and ExeTypeText turns into text. IndexOf finds a name by binary search and
 * GetProcessID reads by index, so both rely on the order that AddProcessInfo keeps.
 */
#include "components/FindProc.h"

#include "platform/process.h"
#include "platform/strutil.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

// The order of lower_bound in AddProcessInfo and IndexOf, which holds only while ProcessList stays
// sorted by compareNoCase.
bool lessName(const TProcItem& item, std::string_view name) {
    return plat::compareNoCase(item.Name, name) < 0;
}

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kMZ = 0x5A4D, kPE = 0x4550, kNE = 0x454E, kLE = 0x454C;

}  // namespace

void TProcList::Refresh() {
    ProcessList.clear();
    for (const auto& p : plat::listProcesses()) {
        TProcessInfo info;
        info.ProcessID = static_cast<uint32_t>(p.pid);
        info.Threads = static_cast<uint32_t>(p.threads);
        info.ParentProcessID = static_cast<uint32_t>(p.parentPid);
        info.PriClassBase = p.basePriority;
        info.ExeFile = p.exePath;
        // Texts are cut to 12 characters: "[RealTime]" fits whole, a long "hi:" or "lo:" number
        // may not.
        info.Priority = PriorityText(info.PriClassBase).substr(0, 12);
        const auto exe = plat::executableFile(p);
        info.Icon = exe.string();
        info.ExeType = exe.empty() ? std::string() : ExeTypeText(ShellExeType(exe.string())).substr(0, 12);
        AddProcessInfo(info);
    }
}

void TProcList::AddProcessInfo(const TProcessInfo& info) {
    std::string name = plat::processNameFromArgv0(info.ExeFile);
    // When two processes share a name in any case, the one listed first is kept and the later one
    // is dropped.
    auto it = std::lower_bound(ProcessList.begin(), ProcessList.end(), name, lessName);
    if (it != ProcessList.end() && plat::equalsNoCase(it->Name, name))
        return;  // first of a name wins
    ProcessList.insert(it, TProcItem{std::move(name), info});
}

uint32_t TProcList::GetProcessID(int Index) const {
    // An index out of range gives 0.
    if (Index < 0 || Index >= Count())
        return 0;
    return ProcessList[static_cast<size_t>(Index)].Info.ProcessID;
}

int TProcList::IndexOf(std::string_view exeName) const {
    auto it = std::lower_bound(ProcessList.begin(), ProcessList.end(), exeName, lessName);
    if (it == ProcessList.end() || !plat::equalsNoCase(it->Name, exeName))
        return -1;
    return static_cast<int>(it - ProcessList.begin());
}

std::string TProcList::PriorityText(int32_t priClassBase) {
    switch (priClassBase) {
        case 4:
            return "[Idle    ]";
        case 8:
            return "[Normal  ]";
        case 13:
            return "[High    ]";
        case 24:
            return "[RealTime]";
        default:
            return "[Unknown]";
    }
}

// The low word is the signature and the high word the version, e.g. 0x04004550 gives PE with hi
// 0x400, so "32-Bit"; an unknown low word gives "lo:" and its decimal value.
std::string TProcList::ExeTypeText(uint32_t exeType) {
    if (exeType == 0)
        return {};
    const uint32_t lo = exeType & 0xFFFF, hi = exeType >> 16;
    if (lo == 0 || lo == kNE || lo == kPE) {
        if (hi == 0x300 || hi == 0x30A)
            return "16-Bit";
        if (hi == 0x400)
            return "32-Bit";
        return "hi:" + std::to_string(hi);
    }
    if (lo == kLE)
        return "Vxd";
    if (lo == kMZ)
        return "MS-Dos";
    return "lo:" + std::to_string(lo);
}

// Gives 0 for a file that cannot be opened or that lacks MZ; .bat, .cmd and .com files must open
// but report MZ without being read.
uint32_t ShellExeType(const std::string& hostPath) {
    const std::string ext = plat::lowerAscii(plat::extractFileExt(hostPath));
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return 0;
    if (ext == ".bat" || ext == ".cmd" || ext == ".com")
        return kMZ;
    unsigned char dos[64] = {};
    in.read(reinterpret_cast<char*>(dos), sizeof dos);
    if (in.gcount() < 2 || le16(dos) != kMZ)
        return 0;
    if (in.gcount() < 64)
        return kMZ;
    const uint32_t lfanew = le32(dos + 0x3C);
    unsigned char hdr[0x60] = {};
    // clear() undoes a short first read so that seekg can go to e_lfanew, the offset at 0x3C.
    in.clear();
    in.seekg(lfanew);
    in.read(reinterpret_cast<char*>(hdr), sizeof hdr);
    const auto got = in.gcount();
    // An offset inside the DOS header, or fewer than 4 bytes there, means a plain MZ file.
    if (lfanew < 64 || got < 4)
        return kMZ;
    const uint16_t sig = le16(hdr);
    if (sig == kPE && hdr[2] == 0 && hdr[3] == 0) {
        if (got < 0x60)
            return kPE;
        // Optional header after the 20-byte file header: subsystem version at 48, subsystem at 68.
        const unsigned char* opt = hdr + 24;
        if (le16(opt + 68) == 3)
            return kPE;  // console program: no version
        // Major version in the high byte and minor in the low byte: 4.0 gives 0x0400 and the
        // result 0x04004550.
        const uint32_t ver = (static_cast<uint32_t>(le16(opt + 48) & 0xFF) << 8) | (le16(opt + 50) & 0xFF);
        return kPE | (ver << 16);
    }
    if (sig == kNE && got >= 0x40) {
        // Expected Windows version: minor byte at 0x3E, major at 0x3F.
        const uint32_t ver = (static_cast<uint32_t>(hdr[0x3F]) << 8) | hdr[0x3E];
        return kNE | (ver << 16);
    }
    if (sig == kLE)
        return kLE;
    return kMZ;
}
