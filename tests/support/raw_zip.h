// Makes a ZIP archive whose entry names are written exactly as given ('\' becomes '/'),
// including names that climb out of a folder or carry a drive, the way a damaged or hostile
// backup file would hold them.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/crafted_zip.h"

namespace ktest {

using RawZipFiles = std::vector<std::pair<std::string, std::string>>;  // entry name, content

inline void makeRawZip(const std::filesystem::path& zipFile, const RawZipFiles& files) {
    std::vector<CraftedEntry> entries;
    entries.reserve(files.size());
    for (const auto& [name, content] : files) {
        std::string stored = name;
        for (char& c : stored)
            if (c == '\\')
                c = '/';
        entries.emplace_back(std::move(stored), content);
    }
    std::filesystem::remove(zipFile);
    writeCraftedZip(zipFile, entries);
}

}  // namespace ktest
