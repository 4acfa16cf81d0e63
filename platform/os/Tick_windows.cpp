#include "Tick.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace os {

// The system's own tick: milliseconds since the machine started, wrapping
// after 49.7 days exactly as the board's Windows peers see it.
uint32_t GetTickCount() {
    return ::GetTickCount();
}

} // namespace os
