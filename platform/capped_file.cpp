/*
 * Opens a file, confirms with fstat that it is a regular file within its cap, and then reads at
 * most cap + 1 bytes, so a file that grows after opening turns into TooLarge. readCappedFile reads
 * the whole file into a string. CappedLineReader reads through a 64 KiB buffer, and next, skip and
 * peek all share fill(). A status that is not Ok never returns to Ok: read then gives 0 and the
 * line reader ends.
 */
#include "platform/capped_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

std::string readStatusText(ReadStatus status, uint64_t cap) {
    switch (status) {
        case ReadStatus::Ok:
            return {};
        case ReadStatus::Missing:
            return "does not exist";
        case ReadStatus::TooLarge:
            // The cap is shown in whole MiB, rounded down: a 16 MiB cap reads "16 MB", and any cap
            // below 1 MiB reads "0 MB".
            return "is larger than " + std::to_string(cap >> 20) + " MB";
        case ReadStatus::Unreadable:
            break;
    }
    return "cannot be read";
}

CappedFile::CappedFile(const std::filesystem::path& file, uint64_t cap) : cap_(cap) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before the S_ISREG check below
    // can refuse it; O_CLOEXEC keeps the descriptor out of child processes.
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        // Only a missing file or a missing folder counts as Missing; every other error, such as a
        // denied permission, is Unreadable.
        status_ = errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        status_ = ReadStatus::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        // A FIFO or device is no settings file, and reading one might never end.
        status_ = ReadStatus::Missing;
    } else if (static_cast<uint64_t>(st.st_size) > cap_) {
        // Refused on its size at open time, before any byte is read.
        status_ = ReadStatus::TooLarge;
    } else {
        size_ = static_cast<uint64_t>(st.st_size);
        return;
    }
    ::close(fd_);
    // Every refusal closes the descriptor, so read's fd_ < 0 test returns 0 from then on.
    fd_ = -1;
}

CappedFile::~CappedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

size_t CappedFile::read(char* buf, size_t n) {
    if (fd_ < 0 || status_ != ReadStatus::Ok || n == 0)
        return 0;
    // Never more than one byte past the cap: that byte tells a file that grew.
    n = static_cast<size_t>(std::min<uint64_t>(n, cap_ + 1 - got_));
    for (;;) {
        const ssize_t r = ::read(fd_, buf, n);
        // A read interrupted by a signal is retried.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            status_ = ReadStatus::Unreadable;
            return 0;
        }
        // Example: with a cap of 100 and a file that grew after opening, reads are limited to 101
        // - got bytes; when got reaches 101, the status becomes TooLarge and that read's bytes are
        // dropped.
        got_ += static_cast<uint64_t>(r);
        if (got_ > cap_) {
            status_ = ReadStatus::TooLarge;
            return 0;
        }
        // 0 here means end of file with the status still Ok.
        return static_cast<size_t>(r);
    }
}

ReadStatus readCappedFile(const std::filesystem::path& file, uint64_t cap, std::string& text) {
    text.clear();
    CappedFile in(file, cap);
    if (in.status() != ReadStatus::Ok)
        return in.status();
    // The size it has now, and one byte more: the read that finds the end needs no larger buffer.
    std::string buf(static_cast<size_t>(in.size()) + 1, '\0');
    size_t got = 0;
    for (;;) {
        if (got == buf.size())
            buf.resize(std::min<uint64_t>(buf.size() * 2, cap + 1));
        const size_t n = in.read(buf.data() + got, buf.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    // On failure `text` stays as cleared above and the partial buffer is discarded.
    if (in.status() != ReadStatus::Ok)
        return in.status();
    buf.resize(got);
    text = std::move(buf);
    return ReadStatus::Ok;
}

CappedLineReader::CappedLineReader(const std::filesystem::path& file, uint64_t cap, Ends ends)
    : file_(file, cap), ends_(ends), buf_(1 << 16, '\0'), left_(file_.size()) {}

bool CappedLineReader::fill() {
    // Bytes are still waiting in the buffer, so no read is made.
    if (pos_ < len_)
        return true;
    // Once a read has returned 0, the file is never read again.
    if (end_)
        return false;
    len_ = file_.read(buf_.data(), buf_.size());
    // Clamped so that a file longer than its size at opening cannot take left_ below zero.
    left_ -= std::min<uint64_t>(left_, len_);
    pos_ = 0;
    if (len_ == 0)
        end_ = true;
    return len_ > 0;
}

int CappedLineReader::peek() {
    // The byte is returned as unsigned, so 0xFF stays apart from -1.
    return fill() ? static_cast<unsigned char>(buf_[pos_]) : -1;
}

bool CappedLineReader::skip() {
    if (!fill())
        return false;
    const bool crEnds = ends_ == Ends::CrOrLf;
    while (fill()) {
        const char* begin = buf_.data() + pos_;
        const char* end = buf_.data() + len_;
        const char* stop = begin;
        // In Lf mode a CR is ordinary text here; only CrOrLf treats it as a line end.
        while (stop != end && *stop != '\n' && !(crEnds && *stop == '\r'))
            ++stop;
        pos_ = static_cast<size_t>(stop - buf_.data());
        // The line runs past the buffer; fill() loads the next chunk on the next loop.
        if (stop == end)
            continue;
        ++pos_;
        // A CR LF pair split across two chunks is still taken as one line end, because fill()
        // loads the LF's chunk.
        if (*stop == '\r' && fill() && buf_[pos_] == '\n')
            ++pos_;
        return file_.status() == ReadStatus::Ok;
    }
    return file_.status() == ReadStatus::Ok;
}

bool CappedLineReader::next(std::string& out) {
    out.clear();
    if (!fill())
        return false;
    const bool crEnds = ends_ == Ends::CrOrLf;
    for (;;) {
        if (!fill()) {
            // The last line, without an end.
            if (ends_ == Ends::Lf && !out.empty() && out.back() == '\r')
                out.pop_back();
            return file_.status() == ReadStatus::Ok;
        }
        const char* begin = buf_.data() + pos_;
        const char* end = buf_.data() + len_;
        const char* stop = begin;
        while (stop != end && *stop != '\n' && !(crEnds && *stop == '\r'))
            ++stop;
        // A long line gets room for the rest of the file at once (pages are only taken as they
        // are written), not a doubling buffer that holds it twice while it grows.
        const size_t add = static_cast<size_t>(stop - begin);
        // The reservation happens only once the line holds 1 MiB and the next piece would exceed
        // its capacity. For example, at 1 MiB collected with 2 MiB of the file left, it reserves
        // about 3 MiB plus the chunk in one step.
        if (out.size() + add > out.capacity() && out.size() >= (1 << 20))
            out.reserve(out.size() + add + left_);
        out.append(begin, stop);
        pos_ = static_cast<size_t>(stop - buf_.data());
        if (stop == end)
            continue;
        ++pos_;
        if (!crEnds) {
            // The CR may have been appended from an earlier chunk, so it is removed from `out`
            // rather than from the buffer.
            if (!out.empty() && out.back() == '\r')
                out.pop_back();
        } else if (*stop == '\r' && fill() && buf_[pos_] == '\n') {
            // In CrOrLf mode, CR LF counts as one end and not as two lines with an empty one
            // between.
            ++pos_;
        }
        // False when the file outgrew its cap during this line, even though `out` holds text.
        return file_.status() == ReadStatus::Ok;
    }
}

}  // namespace plat
