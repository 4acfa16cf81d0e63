// Stand-in for dllcall.cpp in builds that lack it: declarations compile, calls fail clearly.
#include "external_decl.h"

namespace pascal {

ExternalCall BindExternal(const ExternalDecl& decl) {
    throw ScriptError("Cannot call '" + decl.symbol + "' in library '" + decl.library +
                      "': shared-library calls are not available in this build");
}

} // namespace pascal
