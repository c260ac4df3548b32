// The library's exports as the program binds them, and the calls it must refuse.
#include "tests/archive/sqx_harness.h"

#include <dlfcn.h>

namespace fs = std::filesystem;
using namespace sqxt;

namespace {

class ExportsTest : public SqxTest {};

TEST_F(ExportsTest, EveryExportResolvesByItsName) {
    // SQX_EXPORT_NAME_LIST expands to a brace initialiser; the static_assert stops compilation if
    // its length and SQX_EXPORT_COUNT ever disagree.
    const char* names[] = SQX_EXPORT_NAME_LIST;
    static_assert(sizeof names / sizeof *names == SQX_EXPORT_COUNT);
    // dlsym looks each name up on the raw handle, so the check does not depend on the pointers Lib
    // has already bound.
    for (const char* n : names)
        EXPECT_NE(dlsym(Lib::get().handle, n), nullptr) << n;
}

TEST_F(ExportsTest, UnsupportedOperationsSayNotSupportedAndLeaveTheArchiveAlone) {
    put("C:\\src\\a.txt", "a");
    Session s;
    ASSERT_EQ(create("C:\\out\\a.qvx", {"C:\\src\\a.txt"}, s), SQX_OK);
    const std::string before = ktest::readHostFile(host("C:\\out\\a.qvx"));

    Lib& l = Lib::get();
    TSqxFileList fl{};
    l.SqxInitFileList(&fl);
    l.SqxAddFileList("src\\a.txt", &fl);
    TSqxCompressOptions opt{};
    opt.RecordSize = SQX_COMPRESS_OPTIONS_SIZE;
    // All three calls get a valid archive, file list and options, and each must still answer
    // SQX_ERR_NOT_SUPPORTED.
    EXPECT_EQ(l.SqxAddArchiveComment("C:\\out\\a.qvx", "c", &opt, callback(), s.userParam()), SQX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(l.SqxAddFileComments("C:\\out\\a.qvx", &fl, "c", &opt, callback(), s.userParam()), SQX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(l.SqxRepairFiles("C:\\out\\a.qvx", &opt, callback(), s.userParam()), SQX_ERR_NOT_SUPPORTED);
    l.SqxDoneFileList(&fl);
    // The archive's bytes must be unchanged and no extra file may appear in C:\out.
    EXPECT_TRUE(ktest::readHostFile(host("C:\\out\\a.qvx")) == before);
    EXPECT_EQ(filesBelow(host("C:\\out")), std::vector<std::string>{"a.qvx"});
}

TEST_F(ExportsTest, BadRecordsAreRefusedWithoutTouchingTheDisk) {
    Lib& l = Lib::get();
    Session s;
    TSqxFileList never{};  // not initialised by the library
    // Non-zero contents, so the record cannot pass for a zero-filled one.
    never.Opaque[0] = 0xdeadbeef;
    never.Opaque[1] = 0x1234;
    EXPECT_EQ(l.SqxAddFileList("x", &never), SQX_ERR_BAD_ARGUMENT);

    TSqxFileList fl{};
    l.SqxInitFileList(&fl);
    TSqxCompressOptions copt{};
    copt.RecordSize = 100;  // wrong size
    // The file list is valid here, so the options' record size alone must cause the refusal.
    EXPECT_EQ(l.SqxAddFiles("C:\\out\\x.qvx", &fl, &copt, callback(), s.userParam()), SQX_ERR_BAD_ARGUMENT);
    // Both arguments are bad in this call; the answer must still be SQX_ERR_BAD_ARGUMENT.
    EXPECT_EQ(l.SqxAddFiles("C:\\out\\x.qvx", &never, &copt, callback(), s.userParam()), SQX_ERR_BAD_ARGUMENT);
    TSqxExtractOptions eopt{};
    // eopt's RecordSize is left at zero.
    EXPECT_EQ(l.SqxExtractFiles("C:\\out\\x.qvx", &fl, &eopt, callback(), s.userParam()), SQX_ERR_BAD_ARGUMENT);
    // A null archive name is refused the same way.
    EXPECT_EQ(l.SqxAddFiles(nullptr, &fl, &copt, callback(), s.userParam()), SQX_ERR_BAD_ARGUMENT);
    l.SqxDoneFileList(&fl);
    l.SqxDoneFileList(&fl);  // twice is harmless
    // None of the refused calls may create a file or raise a callback event.
    EXPECT_TRUE(filesBelow(host("C:\\out")).empty());
    EXPECT_TRUE(s.events.empty());
}

TEST_F(ExportsTest, ListingTwiceIntoOneRecordReplacesTheChain) {
    put("C:\\src\\a.txt", "a");
    put("C:\\src\\b.txt", "b");
    Session s;
    ASSERT_EQ(create("C:\\out\\a.qvx", {"C:\\src\\a.txt", "C:\\src\\b.txt"}, s), SQX_OK);
    Lib& l = Lib::get();
    TSqxFileList fl{};
    l.SqxInitFileList(&fl);
    // "*.*" selects every entry.
    l.SqxAddFileList("*.*", &fl);
    TSqxArcFileList arc{};
    TSqxArchiveInfo info{};
    TSqxExtractOptions opt{};
    opt.RecordSize = SQX_EXTRACT_OPTIONS_SIZE;
    // arc is initialised only once, outside the loop, so the second listing must replace the chain
    // rather than append to it; otherwise names would hold four entries.
    l.SqxInitArcFileList(&arc);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(l.SqxListFiles("C:\\out\\a.qvx", &fl, &arc, &info, &opt, callback(), s.userParam()), SQX_OK);
        std::vector<std::string> names;
        // Walks the chain through Next until it reaches null.
        for (TSqxListNode* n = arc.Head; n != nullptr; n = n->Next)
            names.push_back(n->EntryText);
        EXPECT_EQ(names, (std::vector<std::string>{"src\\a.txt", "src\\b.txt"}));
    }
    l.SqxDoneArcFileList(&arc);
    // Done must reset Head to null, so the second Done below works on an empty record.
    EXPECT_EQ(arc.Head, nullptr);
    l.SqxDoneArcFileList(&arc);
    l.SqxDoneFileList(&fl);
}

}  // namespace
