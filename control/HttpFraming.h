// How a request's bytes become one request, and which framings are refused.
//
// The HTTP parser (Boost.Beast) reads the request line, the header and the
// body, chunked or with a Content-Length, within the limits below (a chunked
// body too: its size is what counts, not what it announces). These checks add
// what a server that may sit behind a proxy must refuse, because two readers
// could disagree on where the request ends: a second Content-Length (even
// with the same value) or one that is not plain digits, Transfer-Encoding
// other than "chunked" alone, Transfer-Encoding in an HTTP/1.0 request, and
// a second Host. The parser itself refuses Transfer-Encoding beside
// Content-Length, a blank before a header's colon and a signed length.
//
// Plain functions over a parsed header, so the fuzz target runs them as the
// server does.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace control {

constexpr size_t kHeaderLimit = 16 * 1024; // request line and header fields
constexpr size_t kBodyLimit = 64 * 1024;   // the largest request: a file name or a fault spec

struct TFramingError {
    int status = 400;
    std::string text;
};

using TRequestHeader = boost::beast::http::request_header<>;

// Whether two header texts are the same but for case (ASCII).
bool EqualsNoCase(std::string_view a, std::string_view b);

// The answer to a request the parser gave up on: 413 past the body limit,
// 431 past the header limit, else 400 naming what could not be read.
TFramingError ParseFailure(const boost::system::error_code& ec);

// The refusal of a parsed header whose framing is ambiguous, or nothing.
std::optional<TFramingError> CheckFraming(const TRequestHeader& header);

} // namespace control
