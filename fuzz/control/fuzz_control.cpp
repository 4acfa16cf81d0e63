// Arbitrary requests through the control API's own parsing: the route table,
// path arguments, query and JSON bodies, the listen address, and the Host,
// Origin and Authorization checks.
//
// Input: one byte choosing the method and whether the body is typed JSON,
// then "PATH[?QUERY]\n", "HEADER\n" (used as Host, Origin, Authorization and
// a listen address in turn), then the body.
#include "ControlRequest.h"
#include "ControlSecurity.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

std::string_view Line(std::string_view& rest) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kMethods[] = {"GET",     "PUT",   "POST", "DELETE",
                                           "OPTIONS", "PATCH", "HEAD", "put"};
    const char* method = kMethods[data[0] & 7];
    const bool json = data[0] & 8;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view target = Line(rest);
    const std::string_view header = Line(rest);
    const size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

    const control::TParsed parsed = control::ParseRequest(method, path, query, rest, json);
    if (!parsed.request && (parsed.error.status < 400 || parsed.error.text.empty()))
        __builtin_trap(); // every refusal has a status and a text
    control::IsJsonContentType(header);
    control::ParseSequence(header);

    control::TControlOptions options;
    if (!control::ParseListen(header, options)) control::CheckStartable(options);
    control::TControlOptions guarded;
    guarded.token = "token";
    guarded.origins = {"http://rig:8000"};
    const control::TAccessPolicy policy(guarded, 8080);
    policy.Check({header, header, header}, true);
    policy.Check({"127.0.0.1:8080", header, header}, json);
    return 0;
}
