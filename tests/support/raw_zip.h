// Makes a ZIP archive whose entry names are written exactly as given ('\' becomes '/'),
// including names that climb out of a folder or carry a drive, the way a damaged or hostile
// backup file would hold them. Header-only: only the engine suite includes it.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixture_prefix.h"
#include "tests/support/oe_engine.h"

namespace ktest {

using RawZipFiles = std::vector<std::pair<std::string, std::string>>;  // entry name, content

inline void makeRawZip(const std::filesystem::path& zipFile, const RawZipFiles& files) {
    const std::filesystem::path dir = makeTempDir("rawzip");
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
    std::string args;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string name = files[i].first;
        for (char& c : name)
            if (c == '\\')
                c = '/';
        const std::filesystem::path data = dir / ("data" + std::to_string(i));
        const std::filesystem::path nameFile = dir / ("name" + std::to_string(i));
        writeHostFile(data, files[i].second);
        writeHostFile(nameFile, name);
        args += " '" + nameFile.string() + "' '" + data.string() + "'";
    }
    // Names go in through files: no quoting of hostile names on a command line.
    script += "a = sys.argv[2:]\nfor i in range(0, len(a), 2):\n"
              "    z.writestr(open(a[i], encoding='utf-8').read(), open(a[i + 1], 'rb').read())\nz.close()\n";
    writeHostFile(dir / "make.py", script);
    std::filesystem::remove(zipFile);
    std::filesystem::create_directories(zipFile.parent_path());
    const std::string cmd = "python3 '" + (dir / "make.py").string() + "' '" + zipFile.string() + "'" + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::filesystem::remove_all(dir);
}

}  // namespace ktest
