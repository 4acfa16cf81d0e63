// The version resource of a shared library: a block of "key=value" lines
// stored in the library file behind a fixed marker, readable from the file
// without loading it, as Windows reads a DLL's VS_VERSIONINFO. A library
// defines its block once with KIT_VERSION_RESOURCE; the block needs no
// exported symbol, so a server's export list stays as small as on Windows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#define KIT_VERSION_MARKER "\x01KIT-VERSION-RESOURCE\x01\n"

// Defines the block; `text` is "key=value\n" lines.
#define KIT_VERSION_RESOURCE(name, text)                                                           \
    extern "C" __attribute__((used, section(".kit_version"))) const char name[] =                  \
        KIT_VERSION_MARKER text

namespace com {

using VersionValues = std::vector<std::pair<std::string, std::string>>;

// Reads the block of the library at `path`; false when the file cannot be
// read or holds no block.
bool ReadVersionResource(const std::string& path, VersionValues* values);

// The value of `key`, or "" when the block has none.
std::string VersionValue(const VersionValues& values, const std::string& key);

} // namespace com
