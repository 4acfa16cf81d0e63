// Feeds arbitrary text to the fault specification parser, as an operator (or
// a remote client) could type it. A fault it accepts must read back the
// same: its description parses again to the same description.
#include "FaultSpec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QString described = traffic::DescribeFault(traffic::ParseFault(text));
        if (traffic::DescribeFault(traffic::ParseFault(described)) != described) std::abort();
    } catch (const std::invalid_argument&) {
        // Refused with a reason.
    }
    return 0;
}
