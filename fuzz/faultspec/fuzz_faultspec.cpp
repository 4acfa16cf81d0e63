// Feeds arbitrary text to the fault specification parser, as an operator (or
// a remote client) could type it. A fault it accepts must read back the
// same: its description parses again to the same description.
#include "FaultSpec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string described = traffic::DescribeFault(traffic::ParseFault(text));
        if (traffic::DescribeFault(traffic::ParseFault(described)) != described) std::abort();
    } catch (const std::invalid_argument&) {
        // Refused with a reason.
    }
    return 0;
}
