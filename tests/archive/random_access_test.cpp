// Reading some entries of an archive: any subset in any order gives the stored bytes whatever the
// archive's shape, a changed archive is never read from what an earlier job kept of it, and
// reading one entry of a large archive reads about that entry, not every header.
#include "tests/archive/sqx_harness.h"
#include "tests/support/zip_crc.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

namespace fs = std::filesystem;
using namespace sqxt;

namespace {

// Appends the low 16 bits in little-endian order; u32 and u64 build on it. For example, u16(o,
// 0x1234) appends 0x34 and then 0x12.
void u16(std::string& o, uint64_t v) {
    o += static_cast<char>(v & 0xff);
    o += static_cast<char>((v >> 8) & 0xff);
}
void u32(std::string& o, uint64_t v) {
    u16(o, v & 0xffff);
    u16(o, (v >> 16) & 0xffff);
}
void u64(std::string& o, uint64_t v) {
    u32(o, v & 0xffffffffu);
    u32(o, v >> 32);
}

struct Stored {
    std::string name, data;
};

// How a hand-made (stored) archive is laid out.
struct Layout {
    bool descriptors = false;  // CRC and sizes follow the data (flag bit 3)
    bool wide = false;         // sizes and offsets in zip64 fields, with a zip64 end record
    bool reversed = false;     // the directory lists the entries in reverse order
    bool twice = false;        // every directory record appears twice
    std::string prefix;        // bytes before the archive
    bool stalePrefix = false;  // offsets do not count the prefix (readers correct them)
};

// Builds a whole stored ZIP in memory. Each entry gets a local header, its data and an optional
// descriptor, while its central record is kept aside. The records are then written as the
// directory, followed by a zip64 end record and locator when wide, and finally the end record.
// Every offset written has base subtracted from it.
std::string zipImage(const std::vector<Stored>& entries, const Layout& l) {
    std::string out = l.prefix;
    // With stalePrefix the offsets leave the prefix out: after a 777-byte prefix the first entry
    // sits at file offset 777 but is recorded as 0.
    const uint64_t base = l.stalePrefix ? l.prefix.size() : 0;
    std::vector<std::string> records;
    for (const Stored& e : entries) {
        const uint64_t at = out.size() - base;
        const uint32_t crc = ktest::zipCrc32(e.data);
        const uint64_t size = e.data.size();
        out += "PK\x03\x04";
        // Version needed: 45 when zip64 fields are used, 10 otherwise.
        u16(out, l.wide ? 45 : 10);
        // 0x0800 marks the name as UTF-8, and bit 3 announces a data descriptor.
        u16(out, 0x0800 | (l.descriptors ? 8 : 0));
        // Method 0, stored.
        u16(out, 0);
        u32(out, 0x21);
        u32(out, l.descriptors ? 0 : crc);
        // With descriptors the CRC and sizes are zero here and follow the data. With wide they are
        // 0xFFFFFFFF, and the real sizes go in the zip64 extra field.
        u32(out, l.wide ? 0xFFFFFFFFu : l.descriptors ? 0 : size);
        u32(out, l.wide ? 0xFFFFFFFFu : l.descriptors ? 0 : size);
        u16(out, e.name.size());
        // 20 bytes of extra field: a 4-byte header and two 8-byte sizes.
        u16(out, l.wide ? 20 : 0);
        out += e.name;
        if (l.wide) {
            u16(out, 1);
            u16(out, 16);
            u64(out, l.descriptors ? 0 : size);
            u64(out, l.descriptors ? 0 : size);
        }
        out += e.data;
        if (l.descriptors) {
            out += "PK\x07\x08";
            u32(out, crc);
            if (l.wide) {
                u64(out, size);
                u64(out, size);
            } else {
                u32(out, size);
                u32(out, size);
            }
        }
        std::string c = "PK\x01\x02";
        u16(c, 0x031e);
        u16(c, l.wide ? 45 : 10);
        u16(c, 0x0800 | (l.descriptors ? 8 : 0));
        u16(c, 0);
        u32(c, 0x21);
        u32(c, crc);
        u32(c, l.wide ? 0xFFFFFFFFu : size);
        u32(c, l.wide ? 0xFFFFFFFFu : size);
        u16(c, e.name.size());
        // 28 bytes: a 4-byte header, two sizes and the local header offset.
        u16(c, l.wide ? 28 : 0);
        u16(c, 0);
        u16(c, 0);
        u16(c, 0);
        // The Unix mode 0100644 (a regular file, rw-r--r--) goes in the upper 16 bits of the
        // external attributes.
        u32(c, 0100644u << 16);
        u32(c, l.wide ? 0xFFFFFFFFu : at);
        c += e.name;
        if (l.wide) {
            u16(c, 1);
            u16(c, 24);
            u64(c, size);
            u64(c, size);
            u64(c, at);
        }
        records.push_back(c);
        if (l.twice)
            records.push_back(c);
    }
    if (l.reversed)
        std::reverse(records.begin(), records.end());
    const uint64_t cdAt = out.size() - base;
    std::string cd;
    for (const auto& r : records)
        cd += r;
    out += cd;
    if (l.wide) {
        const uint64_t recAt = out.size() - base;
        out += "PK\x06\x06";
        // 44 is the size of the zip64 end record without its first 12 bytes; the locator that
        // follows points at recAt.
        u64(out, 44);
        u16(out, 45);
        u16(out, 45);
        u32(out, 0);
        u32(out, 0);
        u64(out, records.size());
        u64(out, records.size());
        u64(out, cd.size());
        u64(out, cdAt);
        out += "PK\x06\x07";
        u32(out, 0);
        u64(out, recAt);
        u32(out, 1);
    }
    // Entry counts of 0xFFFF or more do not fit in 16 bits; without zip64 the count fields then
    // hold 0xFFFF, and a reader has to count the records itself.
    const bool many = records.size() >= 0xFFFF;
    out += "PK\x05\x06";
    u16(out, 0);
    u16(out, 0);
    u16(out, l.wide || many ? 0xFFFF : records.size());
    u16(out, l.wide || many ? 0xFFFF : records.size());
    // wide writes 0xFFFFFFFF here, so the directory can only be found through the zip64 record.
    u32(out, l.wide ? 0xFFFFFFFFu : cd.size());
    u32(out, l.wide ? 0xFFFFFFFFu : cdAt);
    u16(out, 0);
    return out;
}

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Bytes the process has read so far (read and pread calls of any file).
uint64_t bytesRead() {
    // rchar counts the bytes passed through read-type calls, page cache hits included; the
    // function returns 0 if the line is absent.
    std::ifstream f("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (f >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

class RandomAccessTest : public SqxTest {
protected:
    const std::string archive = "C:\\out\\backup.qvx";

    // Names in the archive, in archive order, with what each extracts to (a name stored twice:
    // its first entry).
    struct Contents {
        std::vector<std::string> names;
        std::map<std::string, std::string> data;
        void add(const std::string& name, const std::string& bytes) {
            names.push_back(name);
            // emplace leaves an existing key alone, so a repeated name keeps the bytes of its
            // first entry.
            data.emplace(name, bytes);
        }
    };

    // Twelve entries spread over dir0 to dir2, each i * 997 % 5000 bytes long: i = 0 gives 0 bytes
    // and i = 6 gives 982. A second dir1/file4.txt and an empty file follow, 14 entries in all.
    static std::vector<Stored> storedEntries(Contents& c) {
        std::vector<Stored> out;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "dir" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".txt";
            out.push_back({name, text(static_cast<size_t>(i * 997 % 5000), static_cast<uint32_t>(i + 1))});
        }
        out.push_back({"dir1/file4.txt", "a later copy under the same name"});
        out.push_back({"empty.txt", ""});
        for (const auto& e : out)
            c.add(e.name, e.data);
        return out;
    }

    // Files made here and stored through the library; entries named after their source folder.
    Contents libraryArchive(const CreateArgs& args, size_t big) {
        Contents c;
        std::vector<std::string> sources;
        for (int i = 0; i < 10; ++i) {
            const std::string rel = "part" + std::to_string(i % 2) + "\\f" + std::to_string(i) + ".bin";
            const std::string data =
                i % 3 == 0 ? noise(big, static_cast<uint32_t>(i)) : text(3000 + i * 10, static_cast<uint32_t>(i));
            put("C:\\src\\" + rel, data);
            sources.push_back("C:\\src\\" + rel);
            c.add("src/part" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".bin", data);
        }
        Session s;
        EXPECT_EQ(create(archive, sources, s, args), SQX_OK);
        return c;
    }

    // Extracts `names` in that order into a fresh folder and checks events and bytes.
    void expectExtracts(const Contents& c, const std::vector<std::string>& names, int round,
                        const std::string& password = "") {
        // Each round gets its own folder, so round 9 writes to C:\x9 and cannot see earlier
        // output.
        const std::string out = "C:\\x" + std::to_string(round);
        Session s;
        s.password = password;
        std::vector<std::string> asked;
        for (const auto& n : names)
            asked.push_back(n);
        ASSERT_EQ(extract(archive, asked, out, true, s), SQX_OK);
        auto ev = s.ofKind(SQX_EVENT_EXTRACTING);
        std::vector<std::string> got, want;
        for (const auto& e : ev)
            got.push_back(e.entryName);
        for (const auto& n : names) {
            std::string b = n;
            // The events report names with backslashes, so the expected list is converted to
            // match.
            std::replace(b.begin(), b.end(), '/', '\\');
            want.push_back(b);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(s.ofKind(SQX_EVENT_PASSWORD).size(), password.empty() ? 0u : 1u);  // once per job
        for (const auto& n : names) {
            // Keep-folders output, for example C:\x0\dir1\file4.txt.
            std::string win = out + "\\" + n;
            std::replace(win.begin(), win.end(), '/', '\\');
            EXPECT_TRUE(ktest::readHostFile(host(win)) == c.data.at(n)) << n << " differs";
        }
    }

    // Several subsets in random orders, and every entry in reverse order.
    void expectAnySubset(const Contents& c, uint32_t seed, const std::string& password = "") {
        // Drops the repeated dir1/file4.txt so that no name is asked for twice.
        std::vector<std::string> unique;
        for (const auto& n : c.names)
            if (std::find(unique.begin(), unique.end(), n) == unique.end())
                unique.push_back(n);
        std::mt19937 rng(seed);
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::vector<std::string> pick = unique;
            std::shuffle(pick.begin(), pick.end(), rng);
            // rng() % size falls in 0..size-1, so each pick keeps between 1 and size names.
            pick.resize(1 + rng() % pick.size());
            expectExtracts(c, pick, round, password);
        }
        // Round 9 asks for every name, with the last stored one first.
        std::vector<std::string> all(unique.rbegin(), unique.rend());
        expectExtracts(c, all, 9, password);
        Session t;
        t.password = password;
        EXPECT_EQ(test(archive, t), SQX_OK);
    }
};

struct HandMade {
    const char* label;
    Layout layout;
};
void PrintTo(const HandMade& c, std::ostream* os) {
    *os << c.label;
}

class HandMadeShapeTest : public RandomAccessTest, public ::testing::WithParamInterface<HandMade> {};

TEST_P(HandMadeShapeTest, AnySubsetInAnyOrderGivesTheStoredBytes) {
    Contents c;
    writeFile(host(archive), zipImage(storedEntries(c), GetParam().layout));
    std::vector<std::string> listed;
    ASSERT_EQ(list(archive, &listed), SQX_OK);
    // The listing includes both copies of the repeated name, 14 in the hand-made case.
    EXPECT_EQ(listed.size(), c.names.size());
    expectAnySubset(c, 7);
    // The same again from what the first jobs kept of the archive.
    expectAnySubset(c, 8);
}

// Applies a captureless lambda, converted to a function pointer, to a default Layout.
Layout with(void (*f)(Layout&)) {
    Layout l;
    f(l);
    return l;
}

// recordsTwice also reverses the directory; prefix counts its 5000 bytes in the offsets, while
// prefixNotCounted leaves its 777 bytes out.
INSTANTIATE_TEST_SUITE_P(
    Shapes, HandMadeShapeTest,
    ::testing::Values(HandMade{"plain", {}}, HandMade{"descriptors", with([](Layout& l) { l.descriptors = true; })},
                      HandMade{"zip64", with([](Layout& l) { l.wide = true; })},
                      HandMade{"zip64descriptors", with([](Layout& l) { l.wide = l.descriptors = true; })},
                      HandMade{"directoryReversed", with([](Layout& l) { l.reversed = true; })},
                      HandMade{"recordsTwice", with([](Layout& l) { l.twice = l.reversed = true; })},
                      HandMade{"prefix", with([](Layout& l) { l.prefix = std::string(5000, 'x'); })},
                      HandMade{"prefixNotCounted", with([](Layout& l) {
                                   l.prefix = std::string(777, 'y');
                                   l.stalePrefix = true;
                               })}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RandomAccessTest, ArchivesOfTheLibraryPlainEncryptedAndInVolumes) {
    {
        SCOPED_TRACE("plain");
        Contents c = libraryArchive({}, 20000);
        expectAnySubset(c, 1);
    }
    {
        SCOPED_TRACE("password");
        CreateArgs args;
        args.password = "secret";
        Contents c = libraryArchive(args, 20000);
        expectAnySubset(c, 2, "secret");
    }
    {
        SCOPED_TRACE("volumes");
        CreateArgs args;
        args.split = 1;
        // Floppy-sized volumes combined with 700000-byte noise entries spread the archive over
        // several files, and backup.q01 must exist.
        args.volumeSize = SQX_VOLUME_FLOPPY_BYTES;
        args.password = "secret";
        Contents c = libraryArchive(args, 700000);
        ASSERT_TRUE(fs::exists(host("C:\\out\\backup.q01")));
        expectAnySubset(c, 3, "secret");
    }
}

TEST_F(RandomAccessTest, MoreEntriesThanTheShortCountHoldsAreReadTogether) {
    std::vector<Stored> entries;
    for (int i = 0; i < 66000; ++i)
        entries.push_back({"d" + std::to_string(i / 1000) + "/" + std::to_string(i), std::to_string(i * 7)});
    writeFile(host(archive), zipImage(entries, {}));
    TSqxArchiveInfo info{};
    ASSERT_EQ(list(archive, nullptr, nullptr, &info), SQX_OK);
    EXPECT_EQ(info.EntryCount, 66000u);
    Session t;
    EXPECT_EQ(test(archive, t), SQX_OK);  // every entry, through one view of all of them
    Session s;
    // A flat extraction writes C:\x\65999 and C:\x\0.
    ASSERT_EQ(extract(archive, {"d65\\65999", "d0\\0"}, "C:\\x", false, s), SQX_OK);
    EXPECT_EQ(ktest::readHostFile(host("C:\\x\\65999")), std::to_string(65999 * 7));
    EXPECT_EQ(ktest::readHostFile(host("C:\\x\\0")), "0");
}

TEST_F(RandomAccessTest, AnEntryWhoseDataRunIntoTheNextIsDamagedAndNeverWritten) {
    // "big.txt" lists its own bytes and the whole of c.txt (header and data) as its data, with
    // a matching CRC: read from the start of the archive it would come out whole.
    const std::vector<Stored> plain = {
        {"a.txt", "alpha"}, {"big.txt", "bravo"}, {"c.txt", "charlie"}, {"d.txt", "delta"}};
    std::string image = zipImage(plain, {});
    // Each local header takes 30 bytes plus its name and data. a.txt takes 30 + 5 + 5 = 40, so
    // big.txt starts at 40; big.txt takes 30 + 7 + 5 = 42, so c.txt starts at 82.
    const size_t bigAt = 30 + 5 + 5, cAt = bigAt + 30 + 7 + 5;
    // "bravo" followed by c.txt's 30-byte header, its 5-byte name and its 7 data bytes, 47 bytes
    // in all.
    const std::string lie = "bravo" + image.substr(cAt, 30 + 5 + 7);
    auto set32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            image[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
    };
    // In the plain layout the second central record belongs to big.txt.
    const size_t bigRecord = image.find("PK\x01\x02", image.find("PK\x01\x02") + 4);
    // The CRC sits at offset 14 of a local header and 16 of a central record; the sizes sit at 18
    // and 22, and at 20 and 24.
    for (size_t field : {bigAt + 14, bigRecord + 16})
        set32(field, ktest::zipCrc32(lie));
    for (size_t field : {bigAt + 18, bigAt + 22, bigRecord + 20, bigRecord + 24})
        set32(field, static_cast<uint32_t>(lie.size()));
    writeFile(host(archive), image);

    std::vector<std::string> listed;
    ASSERT_EQ(list(archive, &listed), SQX_OK);
    ASSERT_EQ(listed.size(), 4u);
    for (const auto& names : {std::vector<std::string>{"big.txt"}, std::vector<std::string>{"big.txt", "c.txt"},
                              std::vector<std::string>{"d.txt", "big.txt", "a.txt"}}) {
        SCOPED_TRACE(names.size());
        fs::remove_all(host("C:\\x"));
        Session s;
        EXPECT_EQ(extract(archive, names, "C:\\x", false, s), SQX_ERR_DAMAGED);
        EXPECT_FALSE(fs::exists(host("C:\\x\\big.txt")));
        for (const auto& n : names) {
            if (n == "big.txt")
                continue;
            // The first letter picks the entry: "d.txt" maps to plain[3].
            EXPECT_TRUE(ktest::readHostFile(host("C:\\x\\" + n)) == plain[n[0] - 'a'].data) << n;
        }
    }
    Session t;
    EXPECT_EQ(test(archive, t), SQX_ERR_DAMAGED);
}

TEST_F(RandomAccessTest, AChangedArchiveIsReadAsItIsNow) {
    const fs::path file = host(archive);
    auto extractOne = [&](const std::string& name) {
        fs::remove_all(host("C:\\x"));
        Session s;
        if (int32_t r = extract(archive, {name}, "C:\\x", false, s); r != SQX_OK)
            return "(error " + std::to_string(r) + ")";
        return fs::exists(host("C:\\x\\" + name)) ? ktest::readHostFile(host("C:\\x\\" + name)) : "(none)";
    };
    writeFile(file, zipImage({{"a.txt", "one"}, {"b.txt", "first"}}, {}));
    EXPECT_EQ(extractOne("a.txt"), "one");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    // Rewritten in place: same file, same size, same modification time.
    writeFile(file, zipImage({{"a.txt", "two"}, {"b.txt", "again"}}, {}));
    // Restoring the old access and modification times leaves path, size and time all unchanged, so
    // a reader that keys on them would serve stale data.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(fs::file_size(file), static_cast<uintmax_t>(before.st_size));
    EXPECT_EQ(extractOne("a.txt"), "two");

    // Bytes appended after the end record: still readable (walked whole), never from before.
    {
        std::ofstream f(file, std::ios::binary | std::ios::app);
        f << std::string(100, 'z');
    }
    // The 100 bytes move the end record away from the end of the file.
    EXPECT_EQ(extractOne("b.txt"), "again");

    // Grown in place by one more entry.
    writeFile(file, zipImage({{"a.txt", "two"}, {"b.txt", "again"}, {"c.txt", "three"}}, {}));
    std::vector<std::string> listed;
    ASSERT_EQ(list(archive, &listed), SQX_OK);
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_EQ(extractOne("c.txt"), "three");

    // Replaced by the library, then rewritten by it without an entry.
    put("C:\\src\\a.txt", "four");
    put("C:\\src\\b.txt", "bee");
    Session s;
    s.hook = [](TArchiveEvent& ev) -> int32_t {
        if (ev.Kind == SQX_EVENT_ADDING)
            std::strcpy(ev.EntryName, std::string(ev.EntryName).substr(std::strlen("C:\\src\\")).c_str());
        return -1;
    };
    ASSERT_EQ(create(archive, {"C:\\src\\a.txt", "C:\\src\\b.txt"}, s), SQX_OK);
    EXPECT_EQ(extractOne("a.txt"), "four");
    // c.txt is no longer in the archive: the extraction succeeds and writes no file.
    EXPECT_EQ(extractOne("c.txt"), "(none)");
    TSqxFileList names{};
    Lib::get().SqxInitFileList(&names);
    Lib::get().SqxAddFileList("a.txt", &names);
    TSqxCompressOptions opt{};
    opt.RecordSize = SQX_COMPRESS_OPTIONS_SIZE;
    Session d;
    EXPECT_EQ(Lib::get().SqxDeleteFiles(archive.c_str(), &names, &opt, callback(), d.userParam()), SQX_OK);
    Lib::get().SqxDoneFileList(&names);
    ASSERT_EQ(list(archive, &listed), SQX_OK);
    EXPECT_EQ(listed, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(extractOne("b.txt"), "bee");
}

TEST_F(RandomAccessTest, OneEntryOfALargeArchiveReadsAboutThatEntry) {
    std::vector<Stored> entries;
    uint64_t headers = 0;
    for (int i = 0; i < 50000; ++i) {
        entries.push_back({"folder" + std::to_string(i / 500) + "/message" + std::to_string(i) + ".eml",
                           "body " + std::to_string(i)});
        // Each name appears twice, in a 30-byte local header and a 46-byte central record;
        // "folder0/message0.eml" (20 characters) adds 116 bytes.
        headers += 30 + 46 + 2 * entries.back().name.size();
    }
    writeFile(host(archive), zipImage(entries, {}));
    std::vector<std::string> listed;
    ASSERT_EQ(list(archive, &listed), SQX_OK);  // the one scan
    ASSERT_EQ(listed.size(), 50000u);

    // Measured after the first scan, so both figures show only what the second listing and the
    // single extraction read.
    uint64_t before = bytesRead();
    ASSERT_EQ(list(archive, &listed), SQX_OK);
    const uint64_t listing = bytesRead() - before;
    before = bytesRead();
    Session s;
    ASSERT_EQ(extract(archive, {"folder71\\message35555.eml"}, "C:\\x", false, s), SQX_OK);
    const uint64_t extracting = bytesRead() - before;
    EXPECT_EQ(ktest::readHostFile(host("C:\\x\\message35555.eml")), "body 35555");
    std::printf("read %llu bytes to list, %llu to extract one entry; %llu header bytes\n",
                static_cast<unsigned long long>(listing), static_cast<unsigned long long>(extracting),
                static_cast<unsigned long long>(headers));
    // Each must read less than one percent of the header bytes.
    EXPECT_LT(listing, headers / 100) << "of " << headers << " header bytes";
    EXPECT_LT(extracting, headers / 100) << "of " << headers << " header bytes";
}

}  // namespace
