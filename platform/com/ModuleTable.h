// Between the apartment and the table of loaded servers, inside the layer:
// an apartment that ends is forgotten by every server it used.
#pragma once

#include "com/ComRuntime.h"

namespace com::detail {

// Called as `apartment` ends, on its thread: with `freeUnused`, first unloads
// the servers it used that say they can go (as CoFreeUnusedLibraries).
void ApartmentEnding(Apartment* apartment, bool freeUnused);

} // namespace com::detail
