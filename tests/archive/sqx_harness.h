// Drives libsqx.so the way the program does: dlopen from the program folder, the 13 exports by
// name, the records of the ABI header, and a callback that records every event.
#pragma once
#include "archive/sqx_api.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sqxt {

struct Lib {
#define SQX_MEMBER(name) PFN_##name name = nullptr;
    SQX_FOR_EACH_EXPORT(SQX_MEMBER)
#undef SQX_MEMBER
    void* handle = nullptr;
    std::string error;

    static Lib& get();  // loaded once per process; check `handle`
};

struct Event {
    uint32_t kind = 0, subKind = 0, value = 0, disk = 0;
    std::string entryName, path;
};

// Records the events of a job. `hook` runs first; a non-negative result is the answer.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::vector<Event> events;
    std::function<int32_t(TArchiveEvent&)> hook;
    std::string password;  // written into Path for a password event

    int32_t userParam() const { return id_; }
    std::vector<Event> ofKind(uint32_t kind) const;
    int32_t answer(TArchiveEvent& ev);

private:
    int32_t id_;
};

TSqxCallback callback();

struct CreateArgs {
    std::string password;
    uint32_t split = 0;
    uint32_t volumeSize = 0;
};

int32_t create(const std::string& archive, const std::vector<std::string>& names, Session& s,
               const CreateArgs& args = {});
int32_t extract(const std::string& archive, const std::vector<std::string>& names, const std::string& outputFolder,
                bool keepFolders, Session& s);
int32_t list(const std::string& archive, std::vector<std::string>* names, Session* s = nullptr,
             TSqxArchiveInfo* info = nullptr, const std::vector<std::string>& masks = {"*.*"});
int32_t test(const std::string& archive, Session& s);

// Shell helpers.
int run(const std::string& command, std::string* output = nullptr);
std::string quote(const std::filesystem::path& p);
std::string noise(size_t size, uint32_t seed);                          // incompressible bytes
std::string text(size_t size, uint32_t seed);                           // mail-like compressible text
std::vector<std::string> filesBelow(const std::filesystem::path& dir);  // relative, sorted

}  // namespace sqxt

#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"

#include <gtest/gtest.h>

#include <memory>

namespace sqxt {

// A fresh prefix per test, with the library loaded; paths are Windows paths on drive C:.
class SqxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Lib::get().handle, nullptr) << Lib::get().error;
        ASSERT_TRUE(Lib::get().error.empty()) << Lib::get().error;
        prefix_ = std::make_unique<ktest::FixturePrefix>();
        prefix_->makeDir("C:\\out");
    }
    void TearDown() override { prefix_.reset(); }

    std::filesystem::path host(const std::string& win) const { return prefix_->host(win); }
    void put(const std::string& win, const std::string& content) const { ktest::writeHostFile(host(win), content); }
    ktest::FixturePrefix& prefix() { return *prefix_; }

private:
    std::unique_ptr<ktest::FixturePrefix> prefix_;
};

}  // namespace sqxt
