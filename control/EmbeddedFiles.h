// The files the control server serves from memory (web/: the live page and
// openapi.json), built into the program by cmake/KitEmbed.cmake.
#pragma once

#include <cstddef>
#include <string_view>

namespace control {

struct TEmbeddedFile {
    const char* name; // as in web/
    const unsigned char* bytes;
    size_t size;
};

extern const TEmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// The bytes of the file called `name`; empty when there is none.
inline std::string_view EmbeddedFile(std::string_view name) {
    for (size_t i = 0; i < kEmbeddedFileCount; ++i)
        if (name == kEmbeddedFiles[i].name)
            return {reinterpret_cast<const char*>(kEmbeddedFiles[i].bytes), kEmbeddedFiles[i].size};
    return {};
}

} // namespace control
