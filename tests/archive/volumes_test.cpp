// Archives split into volumes: naming, sizes, joining, prompts, stale and missing volumes.
#include "tests/archive/sqx_harness.h"

#include <cstring>

namespace fs = std::filesystem;
using namespace sqxt;

namespace {

// The shared sources, split settings and checks reused by the volume tests.
class VolumesTest : public SqxTest {
protected:
    // About 3.3 MB that does not compress: three floppy-sized volumes.
    std::vector<std::string> threeVolumesOfSources() {
        // The seeds and sizes here must match expectRoundTrip, which regenerates the same content
        // to compare against.
        put("C:\\src\\a.bin", noise(1500000, 11));
        put("C:\\src\\b.bin", noise(1500000, 12));
        put("C:\\src\\c.txt", text(2000000, 13));
        put("C:\\src\\d.bin", noise(300000, 14));
        return {"C:\\src\\a.bin", "C:\\src\\b.bin", "C:\\src\\c.txt", "C:\\src\\d.bin"};
    }

    // split = 1 turns splitting on, and volumeSize is passed through as the byte count of each
    // full volume.
    CreateArgs floppy(const std::string& password = "") {
        CreateArgs a;
        a.split = 1;
        a.volumeSize = SQX_VOLUME_FLOPPY_BYTES;
        a.password = password;
        return a;
    }

    // Joins the volumes back into one file with cat.
    fs::path joined(const std::vector<std::string>& volumes) {
        // cat concatenates in the given order, so volumes must be passed first to last: .qvx, then
        // .q01, .q02.
        std::string cmd = "cat";
        for (const auto& v : volumes)
            cmd += " " + quote(host("C:\\out\\" + v));
        fs::path out = host("C:\\joined") / "whole.zip";
        fs::create_directories(out.parent_path());
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function and this
        // one returns a path.
        EXPECT_EQ(run(cmd + " > " + quote(out)), 0);
        return out;
    }

    // The names are requested in an order different from the stored one. With keepFolders false,
    // the files land directly in C:\work, for example C:\work\a.bin rather than C:\work\src\a.bin.
    void expectRoundTrip(const std::string& password) {
        Session x;
        x.password = password;
        ASSERT_EQ(extract("C:\\out\\backup.qvx", {"src\\d.bin", "src\\a.bin", "src\\c.txt", "src\\b.bin"}, "C:\\work",
                          false, x),
                  SQX_OK);
        // One extracting event for each of the four requested files.
        EXPECT_EQ(x.ofKind(SQX_EVENT_EXTRACTING).size(), 4u);
        EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\a.bin")) == noise(1500000, 11)) << "unexpected content";
        EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\b.bin")) == noise(1500000, 12)) << "unexpected content";
        EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\c.txt")) == text(2000000, 13)) << "unexpected content";
        EXPECT_TRUE(ktest::readHostFile(host("C:\\work\\d.bin")) == noise(300000, 14)) << "unexpected content";
    }
};

TEST_F(VolumesTest, ThreeFloppyVolumesRoundTripAndJoinIntoAValidZip) {
    auto sources = threeVolumesOfSources();
    Session s;
    ASSERT_EQ(create("C:\\out\\backup.qvx", sources, s, floppy()), SQX_OK);
    // C: is a fixed drive, so no next-volume prompt is raised.
    EXPECT_TRUE(s.ofKind(SQX_EVENT_NEXT_VOLUME).empty());  // a fixed drive: no prompt
    // The first volume keeps the .qvx name and continuations are numbered .q01, .q02. The sorted
    // list places .qvx last.
    ASSERT_EQ(filesBelow(host("C:\\out")), (std::vector<std::string>{"backup.q01", "backup.q02", "backup.qvx"}));
    EXPECT_EQ(fs::file_size(host("C:\\out\\backup.qvx")), SQX_VOLUME_FLOPPY_BYTES);
    EXPECT_EQ(fs::file_size(host("C:\\out\\backup.q01")), SQX_VOLUME_FLOPPY_BYTES);
    // Only the last volume may be shorter than the volume size.
    EXPECT_LT(fs::file_size(host("C:\\out\\backup.q02")), SQX_VOLUME_FLOPPY_BYTES);

    // Two unrelated tools accept the joined file, which shows the volumes are consecutive byte
    // ranges of one ZIP.
    fs::path whole = joined({"backup.qvx", "backup.q01", "backup.q02"});
    std::string out;
    EXPECT_EQ(run("7z t " + quote(whole), &out), 0) << out;
    EXPECT_EQ(run("unzip -t " + quote(whole), &out), 0) << out;

    std::vector<std::string> names;
    TSqxArchiveInfo info{};
    ASSERT_EQ(list("C:\\out\\backup.qvx", &names, nullptr, &info), SQX_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"src\\a.bin", "src\\b.bin", "src\\c.txt", "src\\d.bin"}));
    // VolumeCount counts the first volume too.
    EXPECT_EQ(info.VolumeCount, 3u);
    Session t;
    EXPECT_EQ(test("C:\\out\\backup.qvx", t), SQX_OK);
    expectRoundTrip("");
}

TEST_F(VolumesTest, EncryptedVolumesRoundTripAndPassSevenZipWithThePassword) {
    auto sources = threeVolumesOfSources();
    Session s;
    ASSERT_EQ(create("C:\\out\\backup.qvx", sources, s, floppy("vol pw")), SQX_OK);
    ASSERT_EQ(filesBelow(host("C:\\out")).size(), 3u);
    fs::path whole = joined({"backup.qvx", "backup.q01", "backup.q02"});
    std::string out;
    // The password is quoted because it contains a space.
    EXPECT_EQ(run("7z t -p'vol pw' " + quote(whole), &out), 0) << out;
    // During extraction, password events are answered from the session's password field.
    expectRoundTrip("vol pw");
}

TEST_F(VolumesTest, MissingVolumeIsReported) {
    auto sources = threeVolumesOfSources();
    Session s;
    ASSERT_EQ(create("C:\\out\\backup.qvx", sources, s, floppy()), SQX_OK);
    // Each continuation volume is moved aside in turn and put back at the end of its round, so the
    // next round starts with a full set.
    for (const char* gone : {"backup.q01", "backup.q02"}) {
        SCOPED_TRACE(gone);
        fs::path p = host("C:\\out") / gone;
        fs::rename(p, host("C:\\out") / "aside");
        std::vector<std::string> names;
        EXPECT_EQ(list("C:\\out\\backup.qvx", &names), SQX_ERR_MISSING_VOLUME);
        // A missing volume leaves the name list empty rather than partial.
        EXPECT_TRUE(names.empty());
        Session x;
        EXPECT_EQ(extract("C:\\out\\backup.qvx", {"src\\a.bin"}, "C:\\work", false, x), SQX_ERR_MISSING_VOLUME);
        // The failed extraction leaves no output file.
        EXPECT_FALSE(fs::exists(host("C:\\work\\a.bin")));
        fs::rename(host("C:\\out") / "aside", p);
    }
}

// A volume that is there but cut short is a damaged archive, not a missing volume: the text says
// what the user has to look for.
TEST_F(VolumesTest, AVolumeCutShortIsDamagedNotMissing) {
    auto sources = threeVolumesOfSources();
    Session s;
    ASSERT_EQ(create("C:\\out\\backup.qvx", sources, s, floppy()), SQX_OK);
    const fs::path last = host("C:\\out\\backup.q02");
    // Halving the last volume keeps the file present but truncates it.
    fs::resize_file(last, fs::file_size(last) / 2);
    std::vector<std::string> names;
    EXPECT_EQ(list("C:\\out\\backup.qvx", &names), SQX_ERR_DAMAGED);
    Session x;
    EXPECT_EQ(extract("C:\\out\\backup.qvx", {"src\\d.bin"}, "C:\\work", false, x), SQX_ERR_DAMAGED);
    EXPECT_FALSE(fs::exists(host("C:\\work\\d.bin")));
}

TEST_F(VolumesTest, EndRecordSplitAcrossTheLastTwoVolumesIsFound) {
    put("C:\\src\\a.txt", text(50000, 15));
    Session s;
    // No CreateArgs means no split, so whole.qvx is a single file.
    ASSERT_EQ(create("C:\\out\\whole.qvx", {"C:\\src\\a.txt"}, s), SQX_OK);
    const std::string data = ktest::readHostFile(host("C:\\out\\whole.qvx"));
    // Each cut moves the last bytes of the file into split.q01. A cut of 10 splits the ZIP end
    // record, whose fixed part is 22 bytes, across the two files. Cuts of 22 and 30 move at least
    // that fixed part into the second file.
    for (size_t cut : {10, 22, 30}) {
        SCOPED_TRACE(cut);
        ktest::writeHostFile(host("C:\\out\\split.qvx"), data.substr(0, data.size() - cut));
        ktest::writeHostFile(host("C:\\out\\split.q01"), data.substr(data.size() - cut));
        std::vector<std::string> names;
        EXPECT_EQ(list("C:\\out\\split.qvx", &names), SQX_OK);
        EXPECT_EQ(names, std::vector<std::string>{"src\\a.txt"});
    }
}

TEST_F(VolumesTest, StrayVolumesBeyondACompleteSetAreNotPartOfIt) {
    auto sources = threeVolumesOfSources();
    Session s;
    ASSERT_EQ(create("C:\\out\\backup.qvx", sources, s, floppy()), SQX_OK);
    // Left over from an older, longer backup of the same name: right after the set, or further.
    for (const char* stray : {"backup.q03", "backup.q05"}) {
        SCOPED_TRACE(stray);
        // q03 sits directly after the set, while q05 leaves a gap. Both are noise that does not
        // belong to the set.
        ktest::writeHostFile(host("C:\\out") / stray, noise(70000, 16));
        std::vector<std::string> names;
        TSqxArchiveInfo info{};
        EXPECT_EQ(list("C:\\out\\backup.qvx", &names, nullptr, &info), SQX_OK);
        EXPECT_EQ(names.size(), 4u);
        EXPECT_EQ(info.VolumeCount, 3u);
        expectRoundTrip("");
        // Removes the extracted files so the next round starts without earlier output.
        fs::remove_all(host("C:\\work"));
    }
    // A whole archive in one file with a stray first continuation volume beside it.
    put("C:\\src\\one.txt", "one");
    Session t;
    ASSERT_EQ(create("C:\\out\\single.qvx", {"C:\\src\\one.txt"}, t), SQX_OK);
    // An unsplit archive must ignore a stray .q01 beside it.
    ktest::writeHostFile(host("C:\\out\\single.q01"), noise(1000, 17));
    std::vector<std::string> names;
    EXPECT_EQ(list("C:\\out\\single.qvx", &names), SQX_OK);
    EXPECT_EQ(names, std::vector<std::string>{"src\\one.txt"});
}

TEST_F(VolumesTest, StaleContinuationVolumesAreRemovedWhenTheNewArchiveIsInPlace) {
    auto sources = threeVolumesOfSources();
    Session s;
    ASSERT_EQ(create("C:\\out\\backup.qvx", sources, s, floppy()), SQX_OK);
    // The upper-case name tests stale removal regardless of case. other.q01 belongs to another
    // base name, and small.txt is the new source.
    put("C:\\out\\BACKUP.Q07", "stale from an even older backup");
    put("C:\\out\\other.q01", "another archive's volume");
    put("C:\\out\\small.txt", "x");
    Session t;
    ASSERT_EQ(create("C:\\out\\backup.qvx", {"C:\\out\\small.txt"}, t), SQX_OK);
    // The old backup.q01, backup.q02 and BACKUP.Q07 are all gone, while the other archive's volume
    // and the source file remain.
    EXPECT_EQ(filesBelow(host("C:\\out")), (std::vector<std::string>{"backup.qvx", "other.q01", "small.txt"}));
    std::vector<std::string> names;
    ASSERT_EQ(list("C:\\out\\backup.qvx", &names), SQX_OK);
    // The stored name drops the drive, so C:\out\small.txt becomes out\small.txt, just as
    // C:\src\a.bin becomes src\a.bin.
    EXPECT_EQ(names, std::vector<std::string>{"out\\small.txt"});
}

TEST_F(VolumesTest, RemovableDriveAsksForEachNextVolumeWithOkCancel) {
    fs::create_directories(host("C:\\floppy"));
    // Drive letter a is backed by the host folder of C:\floppy and given the floppy label.
    prefix().addDrive('a', host("C:\\floppy"), "floppy");
    auto sources = threeVolumesOfSources();
    Session s;
    ASSERT_EQ(create("A:\\backup.qvx", sources, s, floppy()), SQX_OK);
    auto prompts = s.ofKind(SQX_EVENT_NEXT_VOLUME);
    // One prompt for each continuation volume: the first volume needs none.
    ASSERT_EQ(prompts.size(), 2u);
    for (size_t i = 0; i < prompts.size(); ++i) {
        EXPECT_EQ(prompts[i].subKind, uint32_t(SQX_VOLUME_PROMPT_OK_CANCEL));
        // The prompts carry disk numbers 2 and 3, one ahead of the zero-based loop index plus one.
        EXPECT_EQ(prompts[i].disk, i + 2);
        // The prompt's value is the volume size being written.
        EXPECT_EQ(prompts[i].value, uint32_t(SQX_VOLUME_FLOPPY_BYTES));
        EXPECT_EQ(prompts[i].path.substr(0, 3), "A:\\");
    }
}

TEST_F(VolumesTest, CancelAtTheVolumePromptStopsAndKeepsTheOlderBackup) {
    fs::create_directories(host("C:\\floppy"));
    prefix().addDrive('a', host("C:\\floppy"), "floppy");
    put("C:\\floppy\\backup.qvx", "older");
    auto sources = threeVolumesOfSources();
    Session s;
    // The hook answers 0 only at the volume prompt and returns -1 elsewhere, so the session's
    // default answers still apply. Here the 0 answer ends the job with STOPPED.
    s.hook = [](TArchiveEvent& ev) -> int32_t { return ev.Kind == SQX_EVENT_NEXT_VOLUME ? 0 : -1; };
    EXPECT_EQ(create("A:\\backup.qvx", sources, s, floppy()), SQX_ERR_STOPPED);
    // The older file is the only one left and keeps its content, so neither a partial first volume
    // nor any continuation replaced it.
    EXPECT_EQ(filesBelow(host("C:\\floppy")), std::vector<std::string>{"backup.qvx"});
    EXPECT_TRUE(ktest::readHostFile(host("C:\\floppy\\backup.qvx")) == "older") << "unexpected content";
}

TEST_F(VolumesTest, VolumeSizeCodes) {
    put("C:\\src\\x.txt", "x");
    struct Case {
        uint32_t split, size;
        int32_t expected;
    } cases[] = {
        {1, 0, SQX_OK},                      // no size: one volume
        {1, SQX_VOLUME_CODE_CD700, SQX_OK},  // a medium code
        {0, 77, SQX_OK},                     // ignored when not split
        {1, 77, SQX_ERR_BAD_ARGUMENT},       // unknown code
    };
    // Each case reuses v.qvx. x.txt lives under C:\src, so on success C:\out should hold only that
    // one file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Session s;
        CreateArgs a;
        a.split = c.split;
        a.volumeSize = c.size;
        EXPECT_EQ(create("C:\\out\\v.qvx", {"C:\\src\\x.txt"}, s, a), c.expected);
        if (c.expected == SQX_OK) {
            EXPECT_EQ(filesBelow(host("C:\\out")), std::vector<std::string>{"v.qvx"});
        }
    }
}

}  // namespace
