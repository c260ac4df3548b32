// The callback side of a job: building event records, sending them, and keeping the job's result.
#pragma once
#include "archive/sqx_api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sqx {

// Maps an errno value of a write to the library's result code.
int32_t resultForWriteErrno(int err);
// Maps an errno value of opening or reading a source file.
int32_t resultForReadErrno(int err);

// Copies text into an event text field; false (field left empty) when it does not fit.
bool putEventText(char (&field)[SQX_EVENT_TEXT_SIZE], std::string_view text);
// Reads an event text field: up to the first zero byte or the whole field.
std::string getEventText(const char (&field)[SQX_EVENT_TEXT_SIZE]);
// Reads any fixed-size text field the same way.
std::string fieldText(const char* field, size_t size);

class Job {
public:
    Job(TSqxCallback callback, int32_t userParam) : callback_(callback), userParam_(userParam) {}

    // Sends an event; false when the callback answered stop (the job is then stopped).
    bool send(TArchiveEvent& ev);
    bool progress(uint64_t done, uint64_t total);

    // Records a failure; the first one wins, except that a stop overrides everything.
    void fail(int32_t code);
    bool stopped() const { return result_ == SQX_ERR_STOPPED; }
    bool failed() const { return result_ != SQX_OK; }
    int32_t result() const { return result_; }

private:
    TSqxCallback callback_;
    int32_t userParam_;
    int32_t result_ = SQX_OK;
};

}  // namespace sqx
