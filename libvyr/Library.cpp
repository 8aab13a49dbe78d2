#include <cstdio>

#include "libvyr/libvyr.h"

extern "C" int VYRReadLibraryVersion(char* text) {
    if (!text) return 1;
    std::snprintf(text, VYR_LIBRARY_VERSION_SIZE, "libvyr 1.0.0 (simulated devices)");
    return 0;
}
