// TProcList: the running programs of our prefix, one entry per executable name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One process as a snapshot shows it. Linux has no heap, module or usage numbers; they stay 0.
struct TProcessInfo {
    uint32_t Usage = 0;
    uint32_t ProcessID = 0;
    uint32_t DefaultHeapID = 0;
    uint32_t ModuleID = 0;
    uint32_t Threads = 0;
    uint32_t ParentProcessID = 0;
    int32_t PriClassBase = 0;  // Windows base priority: 4, 6, 8, 10, 13 or 24
    uint32_t Flags = 0;
    std::string ExeFile;   // argv[0] of the process (Windows path for Wine programs)
    std::string Priority;  // PriorityText(PriClassBase)
    std::string ExeType;   // ExeTypeText of the executable's header
    std::string Icon;      // host path of the executable a GUI takes the icon from; "" if none
};

struct TProcItem {
    std::string Name;  // file-name part of ExeFile
    TProcessInfo Info;
};

class TProcList {
public:
    TProcList() = default;

    std::vector<std::string> ModuleList;  // kept empty
    // Sorted by name without regard to case; one entry per name: the first process in pid order.
    std::vector<TProcItem> ProcessList;

    // Rebuilds ProcessList from the processes of our user and prefix (platform/process.h).
    void Refresh();

    // The pid of entry Index (0-based); 0 for an index out of range.
    uint32_t GetProcessID(int Index) const;
    // Index of the entry named `exeName` (without regard to case), -1 when there is none.
    int IndexOf(std::string_view exeName) const;
    int Count() const { return static_cast<int>(ProcessList.size()); }

    // 4 "[Idle    ]", 8 "[Normal  ]", 13 "[High    ]", 24 "[RealTime]", else "[Unknown]".
    static std::string PriorityText(int32_t priClassBase);
    // Text of an executable-type code (low word: "PE", "NE", "LE", "MZ" or 0; high word: version).
    static std::string ExeTypeText(uint32_t exeType);

    // Adds one process, keeping the list sorted and the first entry of a name.
    void AddProcessInfo(const TProcessInfo& info);
};

// The executable-type code of a file, as the shell reports it: "PE" + subsystem version for a
// Windows GUI program (high word 0 for a console program), "NE" + expected Windows version,
// "MZ" for a DOS program or a .com/.bat/.cmd file, 0 for anything else (also ELF programs).
uint32_t ShellExeType(const std::string& hostPath);
