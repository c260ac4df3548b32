/*
 * Reads one value of the Shell Folders key under a root; empty when missing.
 */
#include "platform/shell_folders.h"

namespace plat {

std::string shellFolder(const std::string& name, RegRoot root) {
    Registry reg(root);
    if (!reg.openKeyReadOnly(kShellFoldersKey))
        return {};
    return reg.readString(name).value_or("");
}

}  // namespace plat
