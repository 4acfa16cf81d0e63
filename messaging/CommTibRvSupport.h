// What the members of CommTibRv share for raising events: a BSTR that lives
// for one event, a text argument, and the hold that keeps the component alive
// while a member raises events (a host handler may release the host's last
// reference from inside one).
#pragma once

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
    ~EventText() { SysFreeString(value); }
    EventText(const EventText&) = delete;
    EventText& operator=(const EventText&) = delete;
    BSTR value;
};

class Hold {
public:
    explicit Hold(IUnknown* self) : m_self(self) { m_self->AddRef(); }
    ~Hold() { m_self->Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    IUnknown* m_self;
};

} // namespace velmora
