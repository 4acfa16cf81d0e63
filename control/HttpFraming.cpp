/*
 * Turns a parser's error or a parsed header into a refusal with a status and a text. CheckFraming
 * counts a field before it reads the value, because looking a field up by name gives the first one
 * and would hide a second. It looks at the header alone, so it can run before any body is read.
 */
#include "HttpFraming.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <cctype>

namespace control {

namespace http = boost::beast::http;

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower takes the values of unsigned char; a plain char may be negative, which it
               // does not accept.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

namespace {

std::string_view Trimmed(boost::beast::string_view value) {
    std::string_view s(value.data(), value.size());
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

size_t Count(const TRequestHeader& header, http::field name) {
    const auto [first, last] = header.equal_range(name);
    return static_cast<size_t>(std::distance(first, last));
}

} // namespace

TFramingError ParseFailure(const boost::system::error_code& ec) {
    if (ec == http::error::body_limit) return {413, "the request is too large"};
    if (ec == http::error::header_limit) return {431, "the request's header is too large"};
    return {400, "the request cannot be read: " + ec.message()};
}

std::optional<TFramingError> CheckFraming(const TRequestHeader& header) {
    if (Count(header, http::field::host) > 1)
        return TFramingError{400, "the request has more than one Host"};
    const size_t lengths = Count(header, http::field::content_length);
    if (lengths > 1) return TFramingError{400, "the request has more than one Content-Length"};
    if (lengths == 1) {
        const std::string_view value = Trimmed(header[http::field::content_length]);
        // all_of holds for an empty range, so an empty value is tested by itself.
        if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return TFramingError{400, "Content-Length must be a number"};
    }
    const size_t codings = Count(header, http::field::transfer_encoding);
    if (codings > 0) {
        // A list such as "gzip, chunked" in one field fails the comparison, as two fields fail the
        // count.
        if (codings > 1 || !EqualsNoCase(Trimmed(header[http::field::transfer_encoding]), "chunked"))
            return TFramingError{400, "Transfer-Encoding must be chunked alone"};
        // The version is major times ten plus minor: HTTP/1.0 is 10.
        if (header.version() < 11)
            return TFramingError{400, "Transfer-Encoding needs HTTP/1.1"};
    }
    return std::nullopt;
}

} // namespace control
