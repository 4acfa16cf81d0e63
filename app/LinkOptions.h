// The run's --record and --fault, put on the board's link as it is about to
// start (the window and the console alike).
#pragma once

#include "ProgramOptions.h"

#include <string>

namespace traffic {
class TLinkControl;
}

// "cannot record: <why>" when the capture file cannot be made (no fault is
// added then), else empty.
std::string StartLinkOptions(traffic::TLinkControl& link, const TProgramOptions& options);
