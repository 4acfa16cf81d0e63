// The component's own handling of received text: decoding a message image as
// UTF-8, the slice rule that cuts the text out of it, and the clock of the
// duplicate filter. Pure functions, so every rule is tested on its own.
//
// Failures are TextError: a number and a description, which the receive path
// puts into its failure lines (the numbers are listed in docs/velmora.md).
#pragma once

#include "CommTibRvTypes.h"

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

class TextError : public std::exception {
public:
    TextError(HRESULT number, OleString description)
        : m_nNumber(number), m_sDescription(std::move(description)) {}
    HRESULT Number() const { return m_nNumber; }
    const OleString& Description() const { return m_sDescription; }
    const char* what() const noexcept override { return "text handling failed"; }

private:
    HRESULT m_nNumber;
    OleString m_sDescription;
};

// UTF-8 <-> the COM character type, with the platform's conversion. A
// malformed sequence becomes U+FFFD; nothing is dropped silently.
OleString OleFromUtf8(std::string_view utf8);
std::string Utf8FromOle(OleStringView text);

// The bytes as UTF-8 text: an invalid sequence becomes U+FFFD, a leading
// byte-order mark is dropped. No bytes at all is a failure (E_INVALIDARG).
OleString DecodeUtf8Bytes(std::span<const uint8_t> bytes);

// The slice rule: from seven characters before the first "ADDR" up to, and
// without, the character just before the first U+0005 that is followed by
// "INFO". Start and length are 16-bit signed values: outside -32768..32767
// is DISP_E_OVERFLOW; a start below 1 or a length below 0 is E_INVALIDARG.
// Positions count UTF-16 units.
OleString SliceReceivedText(OleStringView text);

// Seconds since local midnight, in single precision.
float SecondsSinceMidnight();

// now - last in single precision; a negative difference has passed midnight
// and is taken one day later, so the filter keeps working after midnight.
float ElapsedSince(float now, float last);

} // namespace velmora
