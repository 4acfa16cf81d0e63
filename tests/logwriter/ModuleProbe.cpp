// A library holding the log writer, for the test that loads it by a relative
// path: it tells where the writer takes its module's folder from.
#include "clsHandleLog_Platform.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) void ProbeModuleFolder(char* out, size_t size) {
    const std::string folder = clsHandleLog_Platform::ModuleFolder();
    std::strncpy(out, folder.c_str(), size - 1);
    out[size - 1] = '\0';
}
