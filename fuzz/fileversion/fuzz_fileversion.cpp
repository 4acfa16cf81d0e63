// Any bytes as a program file: the version reader must stay within them.
#include "FileVersion.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    os::ParseFileVersion([&](uint64_t offset, void* buffer, size_t n) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(buffer, data + offset, n);
        return true;
    });
    return 0;
}
