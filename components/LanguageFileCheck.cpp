/*
 * Checks a language file name before a language component reads it. An empty name is refused with
 * an error box and false. A file that cannot be opened or read to its end brings only a warning
 * box, and the answer is still true.
 */
#include "components/LanguageFileCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/ui_seam.h"

namespace lang {

namespace {

// Reads the whole file to prove it can be opened and read; the data is dropped.
bool readable(const std::string& fileName) {
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[16384];
    bool ok = true;
    for (;;) {
        // A zero read means end of file and leaves ok true; a negative read stops the loop and
        // makes the answer false.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool CheckLanguageFile(const std::string& fileName) {
    if (fileName.empty()) {
        plat::ui().messageBox("ERROR!!!\r\nFile not preset!", "", plat::MsgButtons::Ok, plat::MsgIcon::None);
        return false;
    }
    if (!readable(fileName))
        plat::ui().messageBox("WARNING!!!\r\n Language File Not Found! Its now creating a new!", "",
                              plat::MsgButtons::Ok, plat::MsgIcon::None);
    return true;
}

}  // namespace lang
