// Routing and body checks of the control API: every error is decided here,
// before the board is touched.
#include "ControlRequest.h"

#include <gtest/gtest.h>

using namespace control;

namespace {

// One request as ParseRequest takes it, with the refusal expected for it. The path and the query
// are separate, as the parser gets them, and json says whether the body came with a JSON content
// type.
struct TCase {
    const char* method;
    const char* path;
    const char* query;
    const char* body;
    bool json;
    int status; // 0: routed
    // Left out where the status alone matters; the loop then does not compare the text.
    const char* error = "";
};

// Hands a row's five inputs to the parser in its order; the expected status and error stay with
// the test.
TParsed Parse(const TCase& c) {
    return ParseRequest(c.method, c.path, c.query, c.body, c.json);
}

} // namespace

// The rows show which check wins when several would fail: an unknown path is 404 before anything
// else, then a wrong method is 405 even without a JSON type (DELETE on state), then a change
// without that type is 415 even if its body is empty (POST on start). Only after these come 400
// for a body that is not an object or lacks a field, and 422 for a value that is there but out of
// range or of the wrong type. Values in the query are 400 in both cases.
TEST(ControlRequest, RefusesWithTheRightStatus) {
    // Some numbers sit at the edge of a type. 18446744073709551615 is 2^64-1, which would turn
    // into -1 if squeezed into a signed type, and 99999999999999999999 fits no 64-bit type at all;
    // both must be refused and not wrapped into range. 2147483648 is 2^31, one more than a 32-bit
    // int holds. 1.0, true and "1" are refused although each could be converted to 1: value has to
    // be a JSON integer. "%231" is an encoded "#1", which is no plain number either way.
    const TCase cases[] = {
        {"GET", "/api/v1/nothing", "", "", false, 404, "no such path"},
        {"GET", "/api/v1/state/", "", "", false, 404},
        {"GET", "api/v1/state", "", "", false, 404},
        {"GET", "/api/v1/di/1/2/3", "", "", false, 404},
        {"GET", "/api/v1/start", "", "", false, 405, "method not allowed"},
        {"DELETE", "/api/v1/state", "", "", false, 405},
        {"POST", "/api/v1/di/1/2", "", "{\"value\":1}", true, 405},
        {"PUT", "/api/v1/di/2/3", "", "{\"value\":1}", false, 415,
         "Content-Type must be application/json"},
        {"POST", "/api/v1/start", "", "", false, 415},
        {"PUT", "/api/v1/di/2/3", "", "{\"value\":1", true, 400, "the body must be a JSON object"},
        {"PUT", "/api/v1/di/2/3", "", "", true, 400},
        {"PUT", "/api/v1/di/2/3", "", "[1]", true, 400},
        {"PUT", "/api/v1/di/2/3", "", "1", true, 400},
        {"PUT", "/api/v1/di/2/3", "", "{}", true, 400, "missing field 'value'"},
        {"PUT", "/api/v1/di/2", "", "{\"Value\":1}", true, 400, "missing field 'value'"},
        {"POST", "/api/v1/start", "", "nonsense", true, 400},
        {"PUT", "/api/v1/script", "", "{\"file\":\"a.psu\"}", true, 400, "missing field 'use'"},
        {"GET", "/api/v1/log", "since=abc", "", false, 400},
        {"GET", "/api/v1/log", "since=-1", "", false, 400},
        {"GET", "/api/v1/log", "since", "", false, 400},
        {"PUT", "/api/v1/di/16/0", "", "{\"value\":1}", true, 422,
         "addr must be a number from 0 to 15"},
        {"PUT", "/api/v1/di/x/0", "", "{\"value\":1}", true, 422},
        {"PUT", "/api/v1/di/-1/0", "", "{\"value\":1}", true, 422},
        {"PUT", "/api/v1/di/1/8", "", "{\"value\":1}", true, 422,
         "bit must be a number from 0 to 7"},
        {"PUT", "/api/v1/di/99999999999999999999/0", "", "{\"value\":1}", true, 422},
        {"PUT", "/api/v1/di/1/2", "", "{\"value\":2}", true, 422, "value must be 0 or 1"},
        {"PUT", "/api/v1/di/1/2", "", "{\"value\":\"1\"}", true, 422},
        {"PUT", "/api/v1/di/1/2", "", "{\"value\":1.0}", true, 422},
        {"PUT", "/api/v1/di/1/2", "", "{\"value\":true}", true, 422},
        {"PUT", "/api/v1/di/1", "", "{\"value\":256}", true, 422,
         "value must be a byte (0 to 255)"},
        {"PUT", "/api/v1/di/1", "", "{\"value\":-1}", true, 422},
        {"PUT", "/api/v1/di/1", "", "{\"value\":18446744073709551615}", true, 422},
        {"POST", "/api/v1/key/0", "", "", true, 422, "key must be a number from 1 to 9"},
        {"POST", "/api/v1/key/10", "", "", true, 422},
        {"PUT", "/api/v1/script", "", "{\"use\":1}", true, 422, "use must be true or false"},
        {"PUT", "/api/v1/script", "", "{\"use\":true,\"file\":\"\"}", true, 422},
        {"PUT", "/api/v1/script", "", "{\"use\":true,\"file\":7}", true, 422},
        // recording and faults: the same conventions, JSON only for changes
        {"POST", "/api/v1/record", "", "{\"file\":\"a.pcap\"}", true, 405},
        {"PUT", "/api/v1/record", "", "{\"file\":\"a.pcap\"}", false, 415},
        {"DELETE", "/api/v1/record", "", "", false, 415},
        {"DELETE", "/api/v1/faults", "", "", false, 415},
        {"PUT", "/api/v1/record", "", "{}", true, 400, "missing field 'file'"},
        {"PUT", "/api/v1/record", "", "", true, 400, "the body must be a JSON object"},
        {"PUT", "/api/v1/record", "", "{\"file\":\"\"}", true, 422,
         "file must be a non-empty text"},
        {"PUT", "/api/v1/record", "", "{\"file\":[\"a.pcap\"]}", true, 422},
        {"PUT", "/api/v1/record", "", "{\"file\":\"a.pcap\\u0000.txt\"}", true, 422},
        // a file named over the API is a name inside its folder (ControlFiles)
        {"PUT", "/api/v1/record", "", "{\"file\":\"/etc/passwd\"}", true, 422,
         "file must be a name inside the recordings folder, not an absolute path"},
        {"PUT", "/api/v1/record", "", "{\"file\":\"a/../../x\"}", true, 422},
        {"PUT", "/api/v1/script", "", "{\"use\":true,\"file\":\"../x.psu\"}", true, 422,
         "file must not have a '..' part: it names a file inside the scripts folder"},
        {"PUT", "/api/v1/script", "", "{\"use\":true,\"file\":\"a.psu\\u0000x\"}", true, 422,
         "file must be a non-empty text"},
        {"POST", "/api/v1/faults", "", "{\"drop\":1}", true, 400, "missing field 'spec'"},
        {"POST", "/api/v1/faults", "", "{\"spec\":null}", true, 422,
         "spec must be a non-empty text"},
        {"DELETE", "/api/v1/faults", "", "x", true, 400},
        // reading and waiting: the query's own checks, 400 like since and limit
        {"GET", "/api/v1/log", "limit=0", "", false, 400, "limit must be a number from 1 to 10000"},
        {"GET", "/api/v1/log", "limit=10001", "", false, 400},
        {"GET", "/api/v1/do/0/0", "until=2", "", false, 400, "until must be 0 or 1"},
        {"GET", "/api/v1/do/0/0", "until=1&timeout_ms=600001", "", false, 400,
         "timeout_ms must be a number from 0 to 600000"},
        {"GET", "/api/v1/di/0/0", "timeout_ms=5", "", false, 400, "timeout_ms needs until"},
        {"GET", "/api/v1/do/16", "", "", false, 422, "addr must be a number from 0 to 15"},
        {"PUT", "/api/v1/do/1", "", "{\"value\":1}", true, 405},
        // an output bit set as the window's double-click sets it: the input's checks
        {"POST", "/api/v1/do/1/2", "", "{\"value\":1}", true, 405},
        {"PUT", "/api/v1/do/1/2", "", "{\"value\":1}", false, 415},
        {"PUT", "/api/v1/do/1/2", "", "{}", true, 400, "missing field 'value'"},
        {"PUT", "/api/v1/do/16/2", "", "{\"value\":1}", true, 422,
         "addr must be a number from 0 to 15"},
        {"PUT", "/api/v1/do/1/8", "", "{\"value\":1}", true, 422,
         "bit must be a number from 0 to 7"},
        {"PUT", "/api/v1/do/1/2", "", "{\"value\":2}", true, 422, "value must be 0 or 1"},
        // one fault by its number; a reset
        {"DELETE", "/api/v1/faults/1", "", "", false, 415},
        {"DELETE", "/api/v1/faults/0", "", "", true, 422,
         "id must be a fault's number (1 or more)"},
        {"DELETE", "/api/v1/faults/%231", "", "", true, 422},
        {"DELETE", "/api/v1/faults/2147483648", "", "", true, 422},
        {"DELETE", "/api/v1/faults/2", "", "[]", true, 400},
        {"GET", "/api/v1/faults/2", "", "", false, 405},
        {"POST", "/api/v1/reset", "", "", false, 415},
        {"GET", "/api/v1/reset", "", "", false, 405},
        {"POST", "/api/v1/reset", "", "nonsense", true, 400},
    };
    for (const TCase& c : cases) {
        const TParsed p = Parse(c);
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        // A parse gives either a request or an error. A row that is routed after all ends the test
        // here, since its error would mean nothing.
        ASSERT_FALSE(p.request);
        EXPECT_EQ(p.error.status, c.status);
        // An empty text marks a row that checks the status only.
        if (*c.error) {
            EXPECT_EQ(p.error.text, c.error);
        }
    }
}

// A 405 also carries the methods the path does take, so the caller can be told what would work.
TEST(ControlRequest, NamesTheMethodsAWrongMethodCouldUse) {
    EXPECT_EQ(ParseRequest("GET", "/api/v1/start", "", "", false).error.allow,
              std::vector<std::string>{"POST"});
    // Sent as JSON, so that the method is the one thing wrong with it.
    EXPECT_EQ(ParseRequest("POST", "/api/v1/state", "", "", true).error.allow,
              std::vector<std::string>{"GET"});
}

// The accepted side of the table above: each request is parsed and the fields its operation needs
// are read back. The ASSERT on request comes first where it stands, because the fields exist only
// when the parse succeeded.
TEST(ControlRequest, ReadsTheArguments) {
    // a bit of either image, set as its grid's double-click sets it
    const struct {
        const char* path;
        const char* body;
        // The image is told by the operation for a change; a read has one operation for both
        // images and a flag instead.
        TOperation op;
        // The numbers within a row differ, so two fields filled in the wrong order would show. 15
        // and 7 are also the highest address and bit that are accepted.
        int addr, bit, value;
    } bits[] = {
        {"/api/v1/di/15/7", "{\"value\":1,\"other\":2}", TOperation::SetDIBit, 15, 7, 1},
        {"/api/v1/do/14/6", "{\"value\":0}", TOperation::SetDOBit, 14, 6, 0},
    };
    for (const auto& c : bits) {
        SCOPED_TRACE(c.path);
        // The first body has a second field, "other", which is ignored and does not make the
        // request fail.
        auto bit = ParseRequest("PUT", c.path, "", c.body, true);
        ASSERT_TRUE(bit.request);
        EXPECT_EQ(bit.request->op, c.op);
        // Set for requests that alter the board, and clear for the page read at the end of this
        // test.
        EXPECT_TRUE(bit.request->changes);
        EXPECT_EQ(bit.request->addr, c.addr);
        EXPECT_EQ(bit.request->bit, c.bit);
        EXPECT_EQ(bit.request->value, c.value);
    }

    // Without a bit in the path the same PUT sets the whole byte. 0 is the lowest address and 255
    // the highest value; 256 is refused in the table above.
    auto byte = ParseRequest("PUT", "/api/v1/di/0", "", "{\"value\":255}", true);
    ASSERT_TRUE(byte.request);
    EXPECT_EQ(byte.request->op, TOperation::SetDIByte);
    EXPECT_EQ(byte.request->value, 255);

    // The timeout stands before the until it depends on: the two are checked together, whatever
    // their order in the query.
    auto wait = ParseRequest("GET", "/api/v1/do/3/4", "timeout_ms=250&until=0", "", false);
    ASSERT_TRUE(wait.request);
    EXPECT_EQ(wait.request->op, TOperation::ReadBit);
    EXPECT_TRUE(wait.request->outputs);
    EXPECT_EQ(wait.request->addr, 3);
    EXPECT_EQ(wait.request->bit, 4);
    // 0 is a real level to wait for, not a sign that no wait was asked.
    EXPECT_EQ(wait.request->until, 0);
    EXPECT_EQ(wait.request->timeoutMs, 250);
    auto read = ParseRequest("GET", "/api/v1/di/3/4", "until=1", "", false);
    ASSERT_TRUE(read.request);
    EXPECT_FALSE(read.request->outputs);
    // An until without a timeout gets the default wait; a timeout without an until is refused.
    EXPECT_EQ(read.request->timeoutMs, kWaitDefaultMs);
    read = ParseRequest("GET", "/api/v1/di/3/4", "", "", false);
    // -1 stands for "no wait", as 0 and 1 are both levels that can be waited for.
    EXPECT_EQ(read.request->until, -1);
    auto logPage = ParseRequest("GET", "/api/v1/log", "since=5&limit=20", "", false);
    ASSERT_TRUE(logPage.request);
    EXPECT_EQ(logPage.request->since, 5u);
    EXPECT_EQ(logPage.request->limit, 20);
    // Without a limit the page has its default size, not an unlimited one.
    EXPECT_EQ(ParseRequest("GET", "/api/v1/log", "", "", false).request->limit, kLogPage);

    // 9 is the highest key. An object without fields does as a body here, and so does an empty
    // body: the refused key/0 above has one and fails on its number alone.
    auto key = ParseRequest("POST", "/api/v1/key/9", "", "{}", true);
    ASSERT_TRUE(key.request);
    EXPECT_EQ(key.request->key, 9);

    auto script = ParseRequest("PUT", "/api/v1/script", "", "{\"use\":false}", true);
    ASSERT_TRUE(script.request);
    EXPECT_FALSE(script.request->use);
    // A file left out stays unset, which is not the same as an empty name; that one is refused
    // with 422.
    EXPECT_FALSE(script.request->file);
    script = ParseRequest("PUT", "/api/v1/script", "", "{\"use\":true,\"file\":\"ü.psu\"}", true);
    ASSERT_TRUE(script.request);
    // Letters beyond ASCII come through unchanged.
    EXPECT_EQ(script.request->file, "ü.psu");

    // A folder part and spaces are allowed in a name, and the request keeps it as it was sent; it
    // is not joined to a folder yet.
    auto record = ParseRequest("PUT", "/api/v1/record", "", "{\"file\":\"day 1/b c.pcap\"}", true);
    ASSERT_TRUE(record.request);
    EXPECT_EQ(record.request->op, TOperation::RecordOn);
    EXPECT_EQ(record.request->file, "day 1/b c.pcap");
    auto fault = ParseRequest("POST", "/api/v1/faults", "", "{\"spec\":\"drop p=2\"}", true);
    ASSERT_TRUE(fault.request);
    EXPECT_EQ(fault.request->op, TOperation::FaultAdd);
    EXPECT_EQ(fault.request->spec, "drop p=2"); // the link's parser judges it

    // 2147483647 is 2^31-1, the largest number taken; one more is in the table of refusals.
    auto remove = ParseRequest("DELETE", "/api/v1/faults/2147483647", "", "", true);
    ASSERT_TRUE(remove.request);
    EXPECT_EQ(remove.request->op, TOperation::FaultRemove);
    EXPECT_EQ(remove.request->fault, 2147483647);
    // Reset takes an object without fields, but not text that is no JSON.
    auto reset = ParseRequest("POST", "/api/v1/reset", "", "{}", true);
    ASSERT_TRUE(reset.request);
    EXPECT_EQ(reset.request->op, TOperation::Reset);
    EXPECT_TRUE(reset.request->changes);

    // The unknown x is passed over and since is still found behind it.
    auto log = ParseRequest("GET", "/api/v1/log", "x=1&since=42", "", false);
    ASSERT_TRUE(log.request);
    EXPECT_EQ(log.request->since, 42u);
    EXPECT_TRUE(log.request->sinceGiven);
    log = ParseRequest("GET", "/api/v1/log", "", "", false);
    // Tells a since that was left out from one that was given, which the number alone might not.
    EXPECT_FALSE(log.request->sinceGiven);

    // The root is a page and not an API path: it is answered with a named asset and changes
    // nothing.
    auto page = ParseRequest("GET", "/", "", "", false);
    ASSERT_TRUE(page.request);
    EXPECT_EQ(page.request->asset, "index.html");
    EXPECT_FALSE(page.request->changes);
}

// The media type is compared as a whole, without regard to case, to spaces around it or to
// parameters after the ';'.
TEST(ControlRequest, JsonContentTypes) {
    for (const char* yes : {"application/json", "application/json; charset=utf-8",
                            "Application/JSON", " application/json ;x=y"})
        EXPECT_TRUE(IsJsonContentType(yes)) << yes;
    // "application/jsonx" and "application/json-patch+json" begin with the right type, so a
    // comparison of the beginning alone would let them through. An empty type is not taken for
    // JSON either.
    for (const char* no : {"", "text/plain", "application/jsonx", "application/json-patch+json",
                           "application/x-www-form-urlencoded", "multipart/form-data"})
        EXPECT_FALSE(IsJsonContentType(no)) << no;
}
