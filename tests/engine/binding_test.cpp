// Loading the archive library and binding its 13 exports; the failure path when any is missing;
// the guarded wrappers on an empty binding.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/ElfImage.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "engine/SqxBinding.h"
#include "tests/engine/stub_library.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/oe_engine.h"

namespace {

namespace fs = std::filesystem;

// Path of the archive library built in the program's binary folder. The tests that load it expect
// it to be present.
const std::string kLibrary = std::string(KESTRUNE_BIN_DIR) + "/libsqx.so";

// Gathers every entry point of the binding in the order SQX_FOR_EACH_EXPORT names them. A caller
// can then check the count and each pointer without naming the exports one by one.
std::vector<const void*> entryPoints(const engine::TSqxLibrary& b) {
    std::vector<const void*> v;
// The list macro expands this once per export, and each expansion pushes that member's function
// pointer as an untyped pointer.
#define KES_COLLECT(name) v.push_back(reinterpret_cast<const void*>(b.name));
    SQX_FOR_EACH_EXPORT(KES_COLLECT)
#undef KES_COLLECT
    return v;
}

// True only when the module handle and all entry points are null. A failed load or an unload must
// leave the binding in this state.
bool allZero(const engine::TSqxLibrary& b) {
    if (b.Module)
        return false;
    for (const void* p : entryPoints(b))
        if (p)
            return false;
    return true;
}

TEST(SqxBinding, RealLibraryBindsAllExports) {
    engine::TSqxLibrary b;
    // LoadSqxLibrary returns false on success and true on failure, so ASSERT_FALSE means the
    // library loaded. On failure the loader's last message is printed.
    ASSERT_FALSE(engine::LoadSqxLibrary(b, kLibrary)) << dlerror();
    EXPECT_NE(b.Module, nullptr);
    auto eps = entryPoints(b);
    // Thirteen is the number of exports the binding carries, so a change to the export list must
    // change this count as well.
    ASSERT_EQ(eps.size(), 13u);
    for (size_t i = 0; i < eps.size(); ++i)
        EXPECT_NE(eps[i], nullptr) << i;
    // The entry points are the library's own functions.
    EXPECT_EQ(reinterpret_cast<void*>(b.SqxAddFiles), dlsym(b.Module, "SqxAddFiles"));
    // Unloading must clear the handle and every pointer, not only close the module.
    engine::UnloadSqxLibrary(b);
    EXPECT_TRUE(allZero(b));
}

TEST(SqxBinding, MissingLibraryFails) {
    const fs::path dir = ktest::makeTempDir("nolib");
    // Two ways to fail: a path with no file at all, and a file that exists but holds plain text
    // rather than a shared object.
    for (const std::string& path : {(dir / "libsqx.so").string(), (dir / "not-a-library.so").string()}) {
        // Only the second path gets content, so the first stays absent.
        if (path.find("not-a") != std::string::npos)
            std::ofstream(path) << "plain text";
        engine::TSqxLibrary b;
        // allZero below confirms the drop by checking the handle and all entry points together.
        b.Module = reinterpret_cast<void*>(1);  // whatever was there before is dropped
        EXPECT_TRUE(engine::LoadSqxLibrary(b, path)) << path;
        EXPECT_TRUE(allZero(b));
    }
    fs::remove_all(dir);
}

// Reads the whole file as raw bytes, so a file that cannot be opened yields an empty vector.
std::vector<char> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates before writing, so a shorter edited copy never keeps the tail of an earlier file.
void writeBytes(const fs::path& file, const std::vector<char>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The headers of the ELF image held in `bytes`, changed in place through `edit`.
template <typename T>
void editAt(std::vector<char>& bytes, uint64_t offset, const std::function<void(T&)>& edit) {
    // The struct is copied out and back with memcpy because the char vector gives no alignment for
    // T. The caller must pass an offset with sizeof(T) bytes behind it.
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    edit(value);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Needs at least sizeof(Ehdr) bytes, and it is only called on the whole library or on copies whose
// header area is intact.
ElfW(Ehdr) headerOf(const std::vector<char>& bytes) {
    ElfW(Ehdr) h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// Offset of the first program header of `type`, or of the first section that has file bytes.
uint64_t firstSegment(const std::vector<char>& bytes, uint32_t type) {
    // A result of zero means not found. Offset 0 is the ELF header itself and can never be a table
    // entry, which is why the test asserts non-zero before editing.
    const ElfW(Ehdr) h = headerOf(bytes);
    for (unsigned i = 0; i < h.e_phnum; ++i) {
        ElfW(Phdr) p;
        std::memcpy(&p, bytes.data() + h.e_phoff + i * sizeof p, sizeof p);
        if (p.p_type == type)
            return h.e_phoff + i * sizeof p;
    }
    return 0;
}

uint64_t firstSectionWithBytes(const std::vector<char>& bytes) {
    const ElfW(Ehdr) h = headerOf(bytes);
    // Index 0 is the reserved null entry of an ELF section table, so the search starts at 1.
    for (unsigned i = 1; i < h.e_shnum; ++i) {
        ElfW(Shdr) s;
        std::memcpy(&s, bytes.data() + h.e_shoff + i * sizeof s, sizeof s);
        // NOBITS sections occupy no file bytes and empty sections have nothing to stretch. Only a
        // section with data on disk makes the size edit below meaningful.
        if (s.sh_type != SHT_NOBITS && s.sh_size > 0)
            return h.e_shoff + i * sizeof s;
    }
    return 0;
}

// A copy of the library cut short, or with headers pointing past its end, is refused before the
// loader maps it (mapped, its first missing page would end the process with SIGBUS).
TEST(SqxBinding, LibraryCutShortOrPointingPastItsEndFails) {
    const fs::path dir = ktest::makeTempDir("cutlib");
    const std::vector<char> whole = readBytes(kLibrary);
    const uint64_t size = whole.size();
    // The library must be larger than the biggest fixed cut of 100000 bytes, or that case would
    // not shorten it.
    ASSERT_GT(size, 200000u);
    ASSERT_NE(firstSegment(whole, PT_LOAD), 0u);
    ASSERT_NE(headerOf(whole).e_shoff, 0u);
    ASSERT_NE(firstSectionWithBytes(whole), 0u);

    using Edit = std::function<void(std::vector<char>&)>;
    // Each edit is applied to a fresh copy of the whole file, so every case breaks the image in
    // exactly one way.
    const std::vector<std::pair<std::string, Edit>> cases = {
        {"cut to 0 bytes", [](std::vector<char>& b) { b.clear(); }},
        {"cut to the ELF header", [](std::vector<char>& b) { b.resize(sizeof(ElfW(Ehdr))); }},
        {"cut to 1000 bytes", [](std::vector<char>& b) { b.resize(1000); }},
        {"cut to 100000 bytes", [](std::vector<char>& b) { b.resize(100000); }},
        {"cut in half", [](std::vector<char>& b) { b.resize(b.size() / 2); }},
        {"one byte short", [](std::vector<char>& b) { b.pop_back(); }},
        {"program headers past the end",
         [size](std::vector<char>& b) { editAt<ElfW(Ehdr)>(b, 0, [size](ElfW(Ehdr) & h) { h.e_phoff = size - 8; }); }},
        {"program header of another size",
         [](std::vector<char>& b) { editAt<ElfW(Ehdr)>(b, 0, [](ElfW(Ehdr) & h) { h.e_phentsize = 1; }); }},
        {"loaded segment past the end",
         [size](std::vector<char>& b) {
             // A p_filesz of size + 1 makes the first loadable segment end past the file even if
             // it starts at offset 0.
             editAt<ElfW(Phdr)>(b, firstSegment(b, PT_LOAD), [size](ElfW(Phdr) & p) { p.p_filesz = size + 1; });
         }},
        {"loaded segment wrapping around",
         [](std::vector<char>& b) {
             editAt<ElfW(Phdr)>(b, firstSegment(b, PT_LOAD), [](ElfW(Phdr) & p) {
                 // With p_offset = 2^64 - 0x1000 and p_filesz = 0x2000, the sum wraps to 0x1000,
                 // which lies inside the file. Only a check that notices the overflow refuses this
                 // case.
                 p.p_offset = ~uint64_t{0} - 0xfff;
                 p.p_filesz = 0x2000;
             });
         }},
        {"section headers past the end",
         [size](std::vector<char>& b) { editAt<ElfW(Ehdr)>(b, 0, [size](ElfW(Ehdr) & h) { h.e_shoff = size; }); }},
        {"section past the end",
         [size](std::vector<char>& b) {
             // A section as large as the whole file, at an offset above zero, must run past the
             // end.
             editAt<ElfW(Shdr)>(b, firstSectionWithBytes(b), [size](ElfW(Shdr) & s) { s.sh_size = size; });
         }},
        {"not an ELF file", [](std::vector<char>& b) { b[1] = 'X'; }},
    };
    // The unchanged copy loads: the cases fail by their change alone.
    writeBytes(dir / "whole.so", whole);
    // Both the bare image check and the full load are exercised, here on the good copy and below
    // on each broken one.
    EXPECT_TRUE(engine::ElfImageLiesInFile((dir / "whole.so").string()));
    engine::TSqxLibrary ok;
    ASSERT_FALSE(engine::LoadSqxLibrary(ok, (dir / "whole.so").string())) << dlerror();
    engine::UnloadSqxLibrary(ok);

    int n = 0;
    for (const auto& [name, edit] : cases) {
        std::vector<char> bytes = whole;
        edit(bytes);
        // Each case goes to its own file, named case0.so upward in list order.
        const fs::path file = dir / ("case" + std::to_string(n++) + ".so");
        writeBytes(file, bytes);
        EXPECT_FALSE(engine::ElfImageLiesInFile(file.string())) << name;
        engine::TSqxLibrary b;
        EXPECT_TRUE(engine::LoadSqxLibrary(b, file.string())) << name;
        EXPECT_TRUE(allZero(b)) << name;
    }
    // A directory is refused as well.
    EXPECT_FALSE(engine::ElfImageLiesInFile(dir.string()));  // a folder
    fs::remove_all(dir);
}

// Every one of the 13 exports is required, also those the program never calls.
TEST(SqxBinding, AnyMissingExportFails) {
    const fs::path dir = ktest::makeTempDir("stubs");
    // An empty missing-export name builds a stub that defines every export. An empty returned path
    // means the stub could not be built.
    const std::string full = ktest::buildStubLibrary(dir, "");
    ASSERT_FALSE(full.empty()) << "compiler not available";
    engine::TSqxLibrary ok;
    // The full stub must load, so each failure below comes from its one missing export alone.
    EXPECT_FALSE(engine::LoadSqxLibrary(ok, full));
    engine::UnloadSqxLibrary(ok);

    // Each name in the export list is left out in turn, with one stub library built per name.
    const std::vector<std::string> names = SQX_EXPORT_NAME_LIST;
    for (const std::string& missing : names) {
        const std::string lib = ktest::buildStubLibrary(dir, missing);
        ASSERT_FALSE(lib.empty()) << missing;
        engine::TSqxLibrary b;
        EXPECT_TRUE(engine::LoadSqxLibrary(b, lib)) << missing;
        EXPECT_TRUE(allZero(b)) << missing;
    }
    fs::remove_all(dir);
}

// A default-constructed binding has no module. The list calls must do nothing, Head must stay
// null, and each operation must return -1 instead of calling through a null pointer.
TEST(SqxBinding, WrappersOnAnEmptyBinding) {
    engine::TSqxLibrary b;
    TSqxFileList list{};
    TSqxArcFileList arc{};
    TSqxArchiveInfo info{};
    TSqxCompressOptions create{};
    TSqxExtractOptions extract{};
    engine::SqxLibInitFileList(b, list);
    engine::SqxLibDoneFileList(b, list);
    engine::SqxLibInitArcFileList(b, arc);
    engine::SqxLibDoneArcFileList(b, arc);
    EXPECT_EQ(arc.Head, nullptr);
    EXPECT_EQ(engine::SqxLibAddFileList(b, "x", list), -1);
    EXPECT_EQ(engine::SqxLibAddFiles(b, "C:\\x.qvx", list, create, nullptr, 0), -1);
    EXPECT_EQ(engine::SqxLibExtractFiles(b, "C:\\x.qvx", list, extract, nullptr, 0), -1);
    EXPECT_EQ(engine::SqxLibListFiles(b, "C:\\x.qvx", list, arc, info, extract, nullptr, 0), -1);
}

class EngineStartUp : public ::testing::Test {
protected:
    // SetMsgLoaded(false) is applied after every test, whatever state the start-up left behind.
    void TearDown() override { SetMsgLoaded(false); }
    ktest::FixturePrefix prefix;
    ktest::EngineReset engineReset;
    // This initialiser works only because engineReset is declared, and so constructed, before this
    // member.
    std::shared_ptr<engine::RecordingEngineUi> ui = engineReset.ui;
};

// The test program's folder holds no archive library: the start-up failure path.
TEST_F(EngineStartUp, NoLibraryInTheProgramFolder) {
    // Precondition: with no archive library in that folder, the default InitBackupEngine call must
    // take its not-found path.
    ASSERT_FALSE(fs::exists(fs::path(KESTRUNE_BIN_DIR).parent_path() / "tests" / "libsqx.so"));
    EXPECT_FALSE(engine::InitBackupEngine());
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "SQX.DLL not found! Reinstall Kestrune!");
    EXPECT_EQ(ui->boxes[0].buttons, plat::MsgButtons::Ok);
    EXPECT_EQ(ui->boxes[0].icon, plat::MsgIcon::Error);
    // The failed start-up leaves the engine's binding empty.
    EXPECT_TRUE(allZero(engine::Engine().SqxBinding));
}

TEST_F(EngineStartUp, LibraryWithAMissingExport) {
    const fs::path dir = ktest::makeTempDir("stubs");
    // Only SqxRepairFiles is left out. A library with a missing export must get the same message
    // as no library at all.
    const std::string lib = ktest::buildStubLibrary(dir, "SqxRepairFiles");
    ASSERT_FALSE(lib.empty());
    EXPECT_FALSE(engine::InitBackupEngine(lib));
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "SQX.DLL not found! Reinstall Kestrune!");
    fs::remove_all(dir);
}

}  // namespace
