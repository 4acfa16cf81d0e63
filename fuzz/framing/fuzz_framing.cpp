// Arbitrary bytes as one connection's requests, as the control API's server
// reads them: the HTTP parser with the server's header and body limits, fed
// in pieces (the first byte chooses their size), then the framing checks on
// every header it completes. A request taken must never hold more body than
// the limit, and one the checks pass must have a single, plain framing.
//
// Input: one byte of piece size, then the bytes of the connection.
#include "HttpFraming.h"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 64;
    boost::asio::const_buffer rest(data + 1, size - 1);
    std::string pending;
    for (int requests = 0; requests < 8 && (rest.size() || !pending.empty()); ++requests) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(control::kHeaderLimit);
        parser.body_limit(control::kBodyLimit);
        bool checked = false;
        const auto more = [&] {
            if (!rest.size()) return false;
            const size_t n = std::min(piece, rest.size());
            pending.append(static_cast<const char*>(rest.data()), n);
            rest += n;
            return true;
        };
        for (;;) {
            if (pending.empty() && !more()) return 0;
            boost::beast::error_code ec;
            const size_t used = parser.put(boost::asio::buffer(pending), ec);
            pending.erase(0, used);
            if (ec == http::error::need_more) {
                if (!more()) return 0; // the parser keeps what it could not take yet
                continue;
            }
            if (ec) {
                const control::TFramingError failure = control::ParseFailure(ec);
                if (failure.status < 400 || failure.text.empty()) __builtin_trap();
                return 0;
            }
            if (parser.is_header_done() && !checked) {
                checked = true;
                const auto& header = parser.get();
                if (const auto bad = control::CheckFraming(header)) {
                    if (bad->status != 400 || bad->text.empty()) __builtin_trap();
                    return 0;
                }
                if (header.count(http::field::content_length) > 1 ||
                    header.count(http::field::host) > 1 ||
                    (parser.chunked() && header.count(http::field::content_length)))
                    __builtin_trap(); // the checks passed an ambiguous framing
            }
            if (parser.is_done()) break;
        }
        if (parser.get().body().size() > control::kBodyLimit) __builtin_trap();
    }
    return 0;
}
