// What the members of CommTibRv share for raising events: a BSTR that lives
// for one event and a text argument. The hold that keeps the component alive
// while a member raises events is CommTibRvEvents.h's Hold.
#pragma once

#include <algorithm>

#include "CommTibRvEvents.h"
#include "CommTibRvTypes.h"

namespace velmora {

inline VARIANT TextArg(BSTR text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

// A BSTR for the duration of one event.
struct EventText {
    explicit EventText(OleStringView text)
        : value(SysAllocStringLen(text.data(), UINT(text.size()))) {}
    // `head` then `tail`, in one BSTR.
    EventText(OleStringView head, OleStringView tail)
        : value(SysAllocStringLen(nullptr, UINT(head.size() + tail.size()))) {
        if (!value) return;
        std::copy(head.begin(), head.end(), value);
        std::copy(tail.begin(), tail.end(), value + head.size());
    }

    ~EventText() { SysFreeString(value); }
    EventText(const EventText&) = delete;
    EventText& operator=(const EventText&) = delete;
    BSTR value;
};

} // namespace velmora
