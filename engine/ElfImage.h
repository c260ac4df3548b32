// A shared library file checked before it is loaded: the dynamic loader maps its segments as the
// headers say, and a file cut short then ends the process with SIGBUS when a missing page is touched.
#pragma once
#include <string>

namespace engine {

// True when `path` is a regular file holding an ELF image of this process's class and byte order
// whose ELF header, program headers, every segment's file bytes and, when present, section headers
// and every section's file bytes lie within the file.
bool ElfImageLiesInFile(const std::string& path);

}  // namespace engine
