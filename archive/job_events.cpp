/*
 * Maps errno values to the library's result codes, copies text into and out of the event record's
 * fixed fields, and holds a job's callback and result. send is the one way events reach the
 * callback; a stop answer becomes a sticky SQX_ERR_STOPPED result that every later send honours.
 */
#include "archive/job_events.h"

#include "archive/utf8_locale.h"

#include <cerrno>
#include <cstring>

namespace sqx {

int32_t resultForWriteErrno(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return SQX_ERR_DISK_FULL;
        case EACCES:
        case EPERM:
            return SQX_ERR_ACCESS_DENIED;
        case EROFS:
            return SQX_ERR_WRITE_PROTECTED;
        case ENOENT:
        case ENOTDIR:
            return SQX_ERR_BAD_PATH;
        default:
            return SQX_ERR_WRITE;
    }
}

int32_t resultForReadErrno(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return SQX_ERR_ACCESS_DENIED;
        default:
            return SQX_ERR_READ;
    }
}

bool putEventText(char (&field)[SQX_EVENT_TEXT_SIZE], std::string_view text) {
    std::memset(field, 0, sizeof field);
    // At most 271 bytes fit, which leaves room for the terminator; on failure the field stays all
    // zero.
    if (text.size() >= sizeof field)
        return false;
    std::memcpy(field, text.data(), text.size());
    return true;
}

std::string getEventText(const char (&field)[SQX_EVENT_TEXT_SIZE]) {
    return fieldText(field, sizeof field);
}

std::string fieldText(const char* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

bool Job::send(TArchiveEvent& ev) {
    // Once the job is stopped, nothing more reaches the callback.
    if (stopped())
        return false;
    if (callback_ == nullptr)
        return true;
    int32_t answer;
    {
        CallerLocaleScope callerLocale;  // the callback runs in the caller's own locale
        answer = callback_(userParam_, &ev);
    }
    if (answer == SQX_ANSWER_STOP) {
        fail(SQX_ERR_STOPPED);
        return false;
    }
    return true;
}

bool Job::progress(uint64_t done, uint64_t total) {
    // Example: 3 of 8 bytes done gives 37; a total of 0 counts as done.
    uint32_t percent = total == 0 ? 100 : static_cast<uint32_t>(done >= total ? 100 : done * 100 / total);
    TArchiveEvent ev{};
    ev.Kind = SQX_EVENT_PROGRESS;
    ev.Value = percent;
    return send(ev);
}

void Job::fail(int32_t code) {
    if (code == SQX_OK)
        return;
    if (code == SQX_ERR_STOPPED || result_ == SQX_OK)
        result_ = code;
}

}  // namespace sqx
