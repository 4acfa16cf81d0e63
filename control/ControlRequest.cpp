/*
 * Turns one HTTP request's method, path, query and body into a TRequest, or into a status and text
 * for the client. ParseRequest cuts the path into segments, finds the row of kRoutes that fits
 * them and the method, and hands segments, query and body to that row's parser, which fills the
 * request or writes the failure. The parsers share small readers for numbers, JSON fields and
 * query pairs, and stop at the first error. Nothing is kept between calls, and the result owns its
 * strings, so it may outlive the texts it was read from.
 */
#include "ControlRequest.h"

#include "ControlFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace control {

namespace {

using nlohmann::json;

// The segments are views into `path` and live only as long as its text. Empty segments are kept:
// "/" gives one empty segment and "/api/v1/di/" gives four, the last one empty, so a trailing
// slash makes a different path.
std::vector<std::string_view> Segments(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 1; // after the leading '/'
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A decimal number without sign or blanks, or nothing.
std::optional<uint64_t> Decimal(std::string_view text) {
    uint64_t value = 0;
    // Nineteen digits reach 9999999999999999999 at most, below the uint64_t limit of
    // 18446744073709551615, so the value cannot overflow. Leading zeros count as digits: "007"
    // gives 7.
    if (text.empty() || text.size() > 19) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit and still reports success, so "12a"
    // is caught only by `end`.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Leaves `request` unset, which is how the caller of ParseRequest recognises an error.
TParsed Fail(int status, std::string text) {
    TParsed p;
    p.error.status = status;
    p.error.text = std::move(text);
    return p;
}

std::string RangeText(const char* what, int low, int high) {
    return std::string(what) + " must be a number from " + std::to_string(low) + " to " +
           std::to_string(high);
}

// A path argument within [low, high]; 422 otherwise.
std::optional<int> PathNumber(std::string_view text, int low, int high) {
    const auto n = Decimal(text);
    // The casts need bounds of 0 or more: a negative `low` would become a huge unsigned number and
    // refuse every value. Comparing before the cast to int keeps 4294967297 from narrowing to 1.
    if (!n || *n < static_cast<uint64_t>(low) || *n > static_cast<uint64_t>(high))
        return std::nullopt;
    return static_cast<int>(*n);
}

// The body as a JSON object; an empty body is an empty object where `emptyOk`.
std::optional<json> BodyObject(std::string_view body, bool emptyOk, TParsed& failure) {
    // The parser takes an empty text as an error, so this case has to come before it.
    if (body.empty() && emptyOk) return json::object();
    // With the last argument false, a syntax error gives a discarded value instead of an
    // exception.
    json j = json::parse(body.begin(), body.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        failure = Fail(400, "the body must be a JSON object");
        return std::nullopt;
    }
    return j;
}

// An integer field within [low, high]: 400 when missing, 422 when out of range or no integer.
bool IntField(const json& body, const char* name, int low, int high, int& out, TParsed& failure,
              const char* rangeText) {
    const auto it = body.find(name);
    if (it == body.end()) {
        failure = Fail(400, std::string("missing field '") + name + "'");
        return false;
    }
    // 1.0, true and "1" are no JSON integers and get the same 422 as a number out of range. The
    // range is tested on the JSON value, before it is narrowed to int.
    if (!it->is_number_integer() || *it < low || *it > high) {
        failure = Fail(422, rangeText);
        return false;
    }
    out = it->get<int>();
    return true;
}

// What a row's parser may read. Segments count from the start of the path: in /api/v1/di/3/5 index
// 2 is "di", 3 the address and 4 the bit. The parsers index them unchecked, because Matches has
// already compared their count with the row's pattern. The members refer to the caller's data and
// hold only during the call.
struct TArgs {
    const std::vector<std::string_view>& segments;
    std::string_view query;
    std::string_view body;
};
using TParser = bool (*)(const TArgs& a, TRequest& r, TParsed& failure);

bool NoArgs(const TArgs&, TRequest&, TParsed&) {
    return true;
}

// POST operations without arguments still take only a JSON object (or nothing).
bool EmptyBody(const TArgs& a, TRequest&, TParsed& failure) {
    return BodyObject(a.body, true, failure).has_value();
}

// With 16 bytes per image "15" passes and "16" gets 422. `r.addr` is written only on success.
bool AddrArg(const TArgs& a, TRequest& r, TParsed& failure) {
    const auto addr = PathNumber(a.segments[3], 0, kImageBytes - 1);
    if (!addr) failure = Fail(422, RangeText("addr", 0, kImageBytes - 1));
    if (addr) r.addr = *addr;
    return addr.has_value();
}

// Address, bit and body are checked in this order, so a bad address is what the client hears of
// even when the body is bad too.
bool BitArg(const TArgs& a, TRequest& r, TParsed& failure) {
    if (!AddrArg(a, r, failure)) return false;
    const auto bit = PathNumber(a.segments[4], 0, 7);
    if (!bit) {
        failure = Fail(422, RangeText("bit", 0, 7));
        return false;
    }
    r.bit = *bit;
    const auto body = BodyObject(a.body, false, failure);
    return body && IntField(*body, "value", 0, 1, r.value, failure, "value must be 0 or 1");
}

bool DIByte(const TArgs& a, TRequest& r, TParsed& failure) {
    if (!AddrArg(a, r, failure)) return false;
    const auto body = BodyObject(a.body, false, failure);
    return body &&
           IntField(*body, "value", 0, 255, r.value, failure, "value must be a byte (0 to 255)");
}

// Keys count from 1, so "0" gets 422, and so does "10".
bool KeyArg(const TArgs& a, TRequest& r, TParsed& failure) {
    const auto key = PathNumber(a.segments[3], 1, kKeys);
    if (!key) {
        failure = Fail(422, RangeText("key", 1, kKeys));
        return false;
    }
    r.key = *key;
    return EmptyBody(a, r, failure);
}

// An early return may leave `r.use` already set; that does not matter, since ParseRequest drops
// the whole request when a parser fails.
bool ScriptArgs(const TArgs& a, TRequest& r, TParsed& failure) {
    const auto body = BodyObject(a.body, false, failure);
    if (!body) return false;
    const auto use = body->find("use");
    if (use == body->end()) {
        failure = Fail(400, "missing field 'use'");
        return false;
    }
    if (!use->is_boolean()) {
        failure = Fail(422, "use must be true or false");
        return false;
    }
    r.use = use->get<bool>();
    if (const auto file = body->find("file"); file != body->end()) {
        // The type test has to come first, because get_ref throws on a value that is no string. A
        // NUL can arrive as an escape in the JSON text.
        if (!file->is_string() || file->get_ref<const std::string&>().empty() ||
            file->get_ref<const std::string&>().find('\0') != std::string::npos) {
            failure = Fail(422, "file must be a non-empty text");
            return false;
        }
        // CheckFileName returns an error text for a name it refuses, so a value here means
        // failure.
        if (const auto bad = CheckFileName(file->get_ref<const std::string&>(), "scripts")) {
            failure = Fail(422, *bad);
            return false;
        }
        r.file = file->get<std::string>();
    } // without "file" the file set now stays
    return true;
}

// A text field that must be there and hold something: 400 when missing, 422 otherwise.
// A NUL would cut a file name short where the system reads it: refused too.
bool TextField(const TArgs& a, const char* name, std::string& out, TParsed& failure) {
    const auto body = BodyObject(a.body, false, failure);
    if (!body) return false;
    const auto it = body->find(name);
    if (it == body->end()) {
        failure = Fail(400, std::string("missing field '") + name + "'");
        return false;
    }
    if (!it->is_string() || it->get_ref<const std::string&>().empty() ||
        it->get_ref<const std::string&>().find('\0') != std::string::npos) {
        failure = Fail(422, std::string(name) + " must be a non-empty text");
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// TextField fills a plain string while `r.file` is optional, hence the local one. `r.file` stays
// unset until the name has passed CheckFileName.
bool RecordArgs(const TArgs& a, TRequest& r, TParsed& failure) {
    std::string file;
    if (!TextField(a, "file", file, failure)) return false;
    if (const auto bad = CheckFileName(file, "recordings")) {
        failure = Fail(422, *bad);
        return false;
    }
    r.file = std::move(file);
    return true;
}

bool FaultArgs(const TArgs& a, TRequest& r, TParsed& failure) {
    return TextField(a, "spec", r.spec, failure);
}

bool FaultId(const TArgs& a, TRequest& r, TParsed& failure) {
    // The upper bound is only what an int can hold.
    const auto id = PathNumber(a.segments[3], 1, std::numeric_limits<int>::max());
    if (!id) {
        failure = Fail(422, "id must be a fault's number (1 or more)");
        return false;
    }
    r.fault = *id;
    return EmptyBody(a, r, failure);
}

// The query's pairs; `take` is given each name and value and says false on a bad value.
template <class F> bool QueryPairs(std::string_view q, F&& take) {
    // Each round takes the text up to the next '&' and moves `q` past it: "since=5&x" gives
    // "since" with "5", then "x" with no value. Names and values are passed on as they stand,
    // without percent-decoding. A name given twice reaches `take` twice, so with the callers here
    // the later value replaces the earlier one.
    while (!q.empty()) {
        const size_t amp = q.find('&');
        const std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        const size_t eq = pair.find('=');
        // "limit" has no value and "limit=" an empty one. Decimal refuses an empty text, so both
        // are errors where a number is needed.
        const std::optional<std::string_view> value =
            eq == std::string_view::npos ? std::nullopt : std::optional(pair.substr(eq + 1));
        if (!take(pair.substr(0, eq), value)) return false;
    }
    return true;
}

bool TakeSince(std::optional<std::string_view> value, TRequest& r, TParsed& failure) {
    const auto since = value ? Decimal(*value) : std::nullopt;
    if (!since) {
        failure = Fail(400, "since must be a sequence number (0 or more)");
        return false;
    }
    r.since = *since;
    // Tells since=0 from no `since` at all: the event stream starts after 0 in the first case and
    // after the journal's last event in the second.
    r.sinceGiven = true;
    return true;
}

bool SinceArg(const TArgs& a, TRequest& r, TParsed& failure) {
    return QueryPairs(a.query, [&](std::string_view name, std::optional<std::string_view> value) {
        // Pairs with other names are skipped without an error.
        return name != "since" || TakeSince(value, r, failure);
    });
}

bool LogArgs(const TArgs& a, TRequest& r, TParsed& failure) {
    // Set before the pairs are read, so that a given `limit` replaces it; TRequest's own default
    // is 0.
    r.limit = kLogPage;
    return QueryPairs(a.query, [&](std::string_view name, std::optional<std::string_view> value) {
        if (name == "since") return TakeSince(value, r, failure);
        if (name != "limit") return true;
        const auto limit = value ? Decimal(*value) : std::nullopt;
        if (!limit || *limit < 1 || *limit > static_cast<uint64_t>(kLogPageMax)) {
            failure = Fail(400, RangeText("limit", 1, kLogPageMax));
            return false;
        }
        r.limit = static_cast<int>(*limit);
        return true;
    });
}

bool ImageAddr(const TArgs& a, TRequest& r, TParsed& failure) {
    // The routes that come here have "di" or "do" as segment 2, so anything but "do" means the DI
    // image.
    r.outputs = a.segments[2] == "do";
    return AddrArg(a, r, failure);
}

// GET /api/v1/{di|do}/{addr}/{bit}: the bit, or a wait for a value of it.
bool ReadBitArgs(const TArgs& a, TRequest& r, TParsed& failure) {
    if (!ImageAddr(a, r, failure)) return false;
    const auto bit = PathNumber(a.segments[4], 0, 7);
    if (!bit) {
        failure = Fail(422, RangeText("bit", 0, 7));
        return false;
    }
    r.bit = *bit;
    bool timeoutGiven = false;
    const bool ok =
        QueryPairs(a.query, [&](std::string_view name, std::optional<std::string_view> value) {
            // Read for each pair but judged only under the two known names, so "x=abc" passes.
            const auto n = value ? Decimal(*value) : std::nullopt;
            if (name == "until") {
                if (!n || *n > 1) {
                    failure = Fail(400, "until must be 0 or 1");
                    return false;
                }
                r.until = static_cast<int>(*n);
            } else if (name == "timeout_ms") {
                if (!n || *n > static_cast<uint64_t>(kWaitMaxMs)) {
                    failure = Fail(400, RangeText("timeout_ms", 0, kWaitMaxMs));
                    return false;
                }
                r.timeoutMs = static_cast<int>(*n);
                timeoutGiven = true;
            }
            return true;
        });
    if (!ok) return false;
    // Judged after the whole query, since timeout_ms may stand before until. An `until` still at
    // -1 was not given.
    if (timeoutGiven && r.until < 0) {
        failure = Fail(400, "timeout_ms needs until");
        return false;
    }
    // The flag decides, not a test for zero: timeout_ms=0 is a valid value and must not turn into
    // the default of 10000.
    if (!timeoutGiven) r.timeoutMs = kWaitDefaultMs;
    return true;
}

// `changes` makes ParseRequest demand a JSON Content-Type and is copied into the request. `parse`
// may index only segments that its pattern has. `asset` is set on the Page rows and empty
// elsewhere.
struct TRoute {
    const char* method;
    const char* pattern; // segments; "{}" takes any one segment
    TOperation op;
    bool changes;
    TParser parse;
    const char* asset = "";
};

// No two rows with the same method fit the same path, so their order does not matter; a new row
// should keep it so, because the first fit is taken. PUT /api/v1/do/3 fits only a GET row and gets
// 405 with GET as the allowed method.
const TRoute kRoutes[] = {
    {"GET", "/", TOperation::Page, false, NoArgs, "index.html"},
    {"GET", "/app.js", TOperation::Page, false, NoArgs, "app.js"},
    {"GET", "/style.css", TOperation::Page, false, NoArgs, "style.css"},
    {"GET", "/api/v1/openapi.json", TOperation::OpenApi, false, NoArgs},
    {"GET", "/api/v1/state", TOperation::State, false, NoArgs},
    {"GET", "/api/v1/log", TOperation::Log, false, LogArgs},
    {"GET", "/api/v1/events", TOperation::Events, false, SinceArg},
    {"GET", "/api/v1/di/{}/{}", TOperation::ReadBit, false, ReadBitArgs},
    {"GET", "/api/v1/do/{}/{}", TOperation::ReadBit, false, ReadBitArgs},
    {"GET", "/api/v1/di/{}", TOperation::ReadByte, false, ImageAddr},
    {"GET", "/api/v1/do/{}", TOperation::ReadByte, false, ImageAddr},
    {"PUT", "/api/v1/di/{}/{}", TOperation::SetDIBit, true, BitArg},
    {"PUT", "/api/v1/do/{}/{}", TOperation::SetDOBit, true, BitArg},
    {"PUT", "/api/v1/di/{}", TOperation::SetDIByte, true, DIByte},
    {"POST", "/api/v1/start", TOperation::Start, true, EmptyBody},
    {"POST", "/api/v1/stop", TOperation::Stop, true, EmptyBody},
    {"POST", "/api/v1/key/{}", TOperation::Key, true, KeyArg},
    {"PUT", "/api/v1/script", TOperation::Script, true, ScriptArgs},
    {"GET", "/api/v1/record", TOperation::Record, false, NoArgs},
    {"PUT", "/api/v1/record", TOperation::RecordOn, true, RecordArgs},
    {"DELETE", "/api/v1/record", TOperation::RecordOff, true, EmptyBody},
    {"GET", "/api/v1/faults", TOperation::Faults, false, NoArgs},
    {"POST", "/api/v1/faults", TOperation::FaultAdd, true, FaultArgs},
    {"DELETE", "/api/v1/faults", TOperation::FaultsClear, true, EmptyBody},
    {"DELETE", "/api/v1/faults/{}", TOperation::FaultRemove, true, FaultId},
    {"POST", "/api/v1/reset", TOperation::Reset, true, EmptyBody},
};

// "{}" takes an empty segment too: "/api/v1/di/" fits "/api/v1/di/{}", and AddrArg then refuses
// the empty address with 422 instead of 404.
bool Matches(const char* pattern, const std::vector<std::string_view>& segments) {
    const auto want = Segments(pattern);
    if (want.size() != segments.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != "{}" && want[i] != segments[i]) return false;
    return true;
}

} // namespace

TParsed ParseRequest(std::string_view method, std::string_view path, std::string_view query,
                     std::string_view body, bool jsonBody) {
    // Segments skips the first character without looking at it, so it must be known to be a '/'.
    if (path.empty() || path[0] != '/') return Fail(404, "no such path");
    const auto segments = Segments(path);
    std::vector<std::string> allow;
    for (const TRoute& route : kRoutes) {
        if (!Matches(route.pattern, segments)) continue;
        // Noted, not refused yet: a later row may fit both path and method. PATCH /api/v1/record
        // collects GET, PUT and DELETE this way. Case counts in the comparison.
        if (method != route.method) {
            allow.emplace_back(route.method);
            continue;
        }
        // Comes before the parser, so a change without the JSON type gets 415 whatever its
        // arguments are, even with an empty body.
        if (route.changes && !jsonBody) return Fail(415, "Content-Type must be application/json");
        TParsed parsed;
        TRequest r;
        r.op = route.op;
        r.changes = route.changes;
        r.asset = route.asset;
        // The parser writes its error into `parsed`, whose request is still unset; whatever it had
        // put into `r` is dropped.
        if (!route.parse({segments, query, body}, r, parsed)) return parsed;
        parsed.request = std::move(r);
        return parsed;
    }
    // Nothing noted means that no pattern fitted the path.
    if (allow.empty()) return Fail(404, "no such path");
    TParsed p = Fail(405, "method not allowed");
    p.error.allow = std::move(allow);
    return p;
}

// Shares Decimal with the `since` query field, so both take the same texts of 1 to 19 digits.
std::optional<uint64_t> ParseSequence(std::string_view text) {
    return Decimal(text);
}

// Cuts the parameters off at ';', then the spaces at both ends, so "Application/JSON ;
// charset=utf-8" passes. Tabs are not trimmed, and an empty value is not JSON.
bool IsJsonContentType(std::string_view contentType) {
    const std::string_view type = contentType.substr(0, contentType.find(';'));
    size_t begin = 0, end = type.size();
    while (begin < end && type[begin] == ' ')
        ++begin;
    while (end > begin && type[end - 1] == ' ')
        --end;
    constexpr std::string_view kJson = "application/json";
    // Equal lengths keep the index below in range and refuse longer names such as
    // "application/jsonp".
    if (end - begin != kJson.size()) return false;
    for (size_t i = 0; i < kJson.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(type[begin + i])) != kJson[i]) return false;
    return true;
}

} // namespace control
