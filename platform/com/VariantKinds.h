// The VARIANT kinds this layer knows, inside the layer.
#pragma once

#include "com/ComTypes.h"

namespace com::detail {

// A kind whose value lies in the VARIANT itself (nothing to free or release).
inline bool IsScalar(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UI1:
    case VT_UI4:
    case VT_I8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Any kind a VARIANT of this layer may hold by value.
inline bool IsKnownKind(VARTYPE vt) {
    return IsScalar(vt) || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

} // namespace com::detail
