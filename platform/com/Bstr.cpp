// BSTR and VARIANT, laid out and owned as OLE Automation does: every BSTR is
// one heap block of a length word and the characters, so SysFreeString may
// be called by whichever module received it.
#include "VariantKinds.h"

#include <cstdlib>
#include <cstring>

namespace {

// The string starts 8 bytes into its block, keeping it pointer-aligned; the
// length word sits in the 4 bytes right before it, where hosts expect it.
constexpr size_t kHeader = 8;
constexpr UINT kMaxChars = (0x7FFFFFFFu - kHeader) / sizeof(OLECHAR) - 1;

std::uint32_t* LengthWord(BSTR text) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - 4);
}

} // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > kMaxChars) return nullptr;
    const size_t bytes = size_t(ui) * sizeof(OLECHAR);
    // malloc, not calloc: only what is not copied in is cleared (calloc
    // bypasses the allocator's per-thread cache, and events allocate two
    // of these per received message).
    auto* block = static_cast<char*>(std::malloc(kHeader + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    std::memset(block, 0, kHeader);
    auto text = reinterpret_cast<BSTR>(block + kHeader);
    *LengthWord(text) = std::uint32_t(bytes);
    if (strIn)
        std::memcpy(text, strIn, bytes);
    else
        std::memset(text, 0, bytes);
    text[ui] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    UINT n = 0;
    while (psz[n] != 0)
        ++n;
    return SysAllocStringLen(psz, n);
}

void SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(reinterpret_cast<char*>(bstrString) - kHeader);
}

UINT SysStringByteLen(BSTR bstr) {
    return bstr ? *LengthWord(bstr) : 0;
}

UINT SysStringLen(BSTR pbstr) {
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}

void VariantInit(VARIANT* pvarg) {
    if (pvarg) std::memset(pvarg, 0, sizeof(VARIANT));
}

HRESULT VariantClear(VARIANT* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    if (!(pvarg->vt & VT_BYREF)) {
        if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
            if (pvarg->punkVal) pvarg->punkVal->Release();
        } else if (!com::detail::IsScalar(pvarg->vt)) {
            return DISP_E_BADVARTYPE;
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    const VARTYPE vt = pvargSrc->vt;
    if (!(vt & VT_BYREF) && !com::detail::IsKnownKind(vt)) return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) return hr;
    *pvargDest = *pvargSrc;
    if (vt == VT_BSTR && pvargSrc->bstrVal) {
        pvargDest->bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (!pvargDest->bstrVal) {
            VariantInit(pvargDest);
            return E_OUTOFMEMORY;
        }
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvargSrc->punkVal) {
        pvargSrc->punkVal->AddRef();
    }
    return S_OK;
}

} // extern "C"
