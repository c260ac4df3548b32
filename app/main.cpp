#include "app/ProgramStart.h"

#include <malloc.h>

int main(int argc, char** argv) {
    // Blocks of 4 MB and more get mappings of their own and go back when freed. Left to itself
    // the C library raises that bound to the size of each large block freed and keeps the next
    // ones in its heap: a restore of a large registry value would hold its freed copies.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    return RunProgram(argc, argv);
}
