// What makes this library one build or the other: compiled once per build
// with VELMORA_BUILD naming a row of the builds table, it selects the row
// and stores the row's version resource in the library file (on Windows the
// resource compiler stores it, from the script velmora-cli rc prints).
#include "CommTibRv.h"
#include "CommTibRvTypes.h"

#ifndef _WIN32
#include "com/VersionResource.h"
#endif

#ifndef VELMORA_BUILD
#error "VELMORA_BUILD names the build, for example \"1.0.19_UTF08\""
#endif

namespace velmora {

namespace {

constexpr int kThisBuild = BuildIndex(VELMORA_BUILD);
static_assert(kThisBuild >= 0, "VELMORA_BUILD is not a row of the builds table");

#ifndef _WIN32

struct VersionBlock {
    char text[512];
};

constexpr VersionBlock MakeVersionBlock(const BuildDesc& build) {
    VersionBlock block{};
    size_t n = 0;
    const auto put = [&](std::string_view part) {
        for (char c : part)
            block.text[n++] = c;
    };
    const std::pair<std::string_view, std::string_view> values[] = {
        {"FileVersion", build.fileVersion},
        {"VersionText", build.versionText},
        {"ProductVersion", build.versionText},
        {"ProductName", kLibraryName},
        {"InternalName", build.fileName},
        {"OriginalFilename", build.fileName},
        {"OLESelfRegister", ""},
    };
    put(KIT_VERSION_MARKER);
    for (const auto& [key, value] : values) {
        put(key);
        put("=");
        put(value);
        put("\n");
    }
    return block;
}
#endif

} // namespace

#ifndef _WIN32
// Kept in the file without an exported symbol; read by com::ReadVersionResource.
[[gnu::used, gnu::section(".kit_version")]] constexpr VersionBlock kVersionBlock =
    MakeVersionBlock(kBuilds[kThisBuild]);
#endif

const BuildDesc& ThisBuild() {
    return kBuilds[kThisBuild];
}

} // namespace velmora
