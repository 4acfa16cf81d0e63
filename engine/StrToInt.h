// Text-to-integer conversion as the operator's edits are read.
//
// Accepts leading blanks, an optional sign, decimal digits, or hexadecimal
// digits after "$" or "0x"; nothing may follow the digits and the value must
// fit a 32-bit signed integer. Anything else raises EConvertError with the
// message "'<text>' is not a valid integer value", the text the operator sees.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `text` is UTF-8; the message quotes it as it stands.
int32_t StrToInt(std::string_view text);
