/*
 * Copies strerror's text into a string at once, as a later call may overwrite it.
 */
#include "SystemError.h"

#include <cstring>

namespace os {

std::string SystemErrorText(int code) {
    return std::strerror(code);
}

} // namespace os
