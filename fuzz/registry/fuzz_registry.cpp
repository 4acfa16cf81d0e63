// Feeds arbitrary bytes to the two readers of outside files in the COM layer:
// the class registry (read, then rewritten as registration does) and a
// library's version block.
#include "com/ComRuntime.h"
#include "com/VersionResource.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// One scratch file per fuzzing process, set as the registry once.
const std::string& ScratchPath() {
    static const std::string path = [] {
        std::string p = "/tmp/fuzz-registry-" + std::to_string(::getpid());
        ::setenv("VELMORA_REGISTRY", p.c_str(), 1);
        return p;
    }();
    return path;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = ScratchPath();

    WriteFile(path, data, size);
    std::string value;
    com::RegistryRead("CLSID\\{00000000-0000-0000-0000-000000000000}\\InprocServer32", &value);
    com::RegistryRead("Velmora.CommTibRv\\CLSID", &value);
    com::RegistryWrite({{"Velmora.CommTibRv\\CLSID", "{00000000-0000-0000-0000-000000000000}"}});
    com::RegistryDeleteTrees({"CLSID"});

    WriteFile(path, data, size);
    com::VersionValues values;
    if (com::ReadVersionResource(path, &values)) com::VersionValue(values, "FileVersion");

    std::remove(path.c_str());
    return 0;
}
