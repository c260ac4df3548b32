// libarchive's read, seek and skip callbacks over any of our byte streams (the volumes of an
// archive, or a view of some of its entries).
#pragma once
#include <archive.h>

#include <cstdio>

namespace sqx {

template <class Stream>
void setStreamCallbacks(struct archive* a, Stream* stream) {
    archive_read_set_read_callback(a, [](struct archive*, void* data, const void** buffer) -> la_ssize_t {
        return static_cast<Stream*>(data)->read(buffer);
    });
    archive_read_set_seek_callback(a, [](struct archive*, void* data, la_int64_t offset, int whence) -> la_int64_t {
        return static_cast<Stream*>(data)->seek(offset, whence);
    });
    archive_read_set_skip_callback(a, [](struct archive*, void* data, la_int64_t request) -> la_int64_t {
        auto* s = static_cast<Stream*>(data);
        const int64_t before = s->seek(0, SEEK_CUR);
        const int64_t after = s->seek(request, SEEK_CUR);
        return after < 0 ? 0 : after - before;
    });
    archive_read_set_callback_data(a, stream);
}

}  // namespace sqx
