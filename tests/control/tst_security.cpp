// Who may use the control API: listen addresses, Host, Origin and token checks.
#include "ControlSecurity.h"

#include <gtest/gtest.h>

using namespace control;

// Drives the control API's access rules from listen text to verdict. ParseListen fills a
// TControlOptions, CheckStartable judges whether those options may be served, and a TAccessPolicy
// built from options and a port judges a request's Host, Origin and Authorization. Both free
// functions hand back an error that tests false on success. The larger tests loop over tables
// whose rows pair an input with its expected result.
TEST(ControlListen, ParsesAddressAndPort) {
    struct {
        const char* text;
        const char* address; // nullptr: refused
        int port;
    } const cases[] = {
        {"8080", "127.0.0.1", 8080},
        {"0", "127.0.0.1", 0},
        {"127.0.0.2:9000", "127.0.0.2", 9000},
        {"0.0.0.0:1", "0.0.0.0", 1},
        {"", nullptr, 0},
        {"abc", nullptr, 0},
        {"70000", nullptr, 0},
        {"-1", nullptr, 0},
        {"1.2.3:80", nullptr, 0},
        {"1.2.3.256:80", nullptr, 0},
        {"localhost:80", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"::1:80", nullptr, 0},
    };
    for (const auto& c : cases) {
        // Fresh options for each row, so an address or port left by an earlier row can't make a
        // later one pass.
        TControlOptions o;
        const auto error = ParseListen(c.text, o);
        EXPECT_EQ(!error, c.address != nullptr) << c.text;
        // A refused row has a null address, which must not reach the string comparison below.
        if (!c.address) continue;
        EXPECT_TRUE(o.enabled);
        EXPECT_EQ(o.address, c.address);
        EXPECT_EQ(o.port, c.port);
    }
}

TEST(ControlListen, OffLoopbackOnlyWithAToken) {
    TControlOptions o;
    EXPECT_FALSE(CheckStartable(o));
    o.address = "127.5.5.5";
    EXPECT_FALSE(CheckStartable(o));
    o.address = "0.0.0.0";
    const auto error = CheckStartable(o);
    // Stops the test here if there is no error, since the next line dereferences it.
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "--control-token is required to listen on 0.0.0.0 (not a loopback address)");
    o.token = "s3cret";
    EXPECT_FALSE(CheckStartable(o));
}

TEST(ControlAccess, HostMustNameThisServer) {
    TControlOptions loop;
    const TAccessPolicy loopback(loop, 8080);
    TControlOptions any;
    any.address = "0.0.0.0";
    any.token = "t";
    const TAccessPolicy wildcard(any, 8080);
    struct {
        const TAccessPolicy& policy;
        const char* host;
        bool allowed;
    } const cases[] = {
        {loopback, "127.0.0.1:8080", true},     {loopback, "localhost:8080", true},
        {loopback, "LocalHost:8080", true},     {loopback, "127.0.0.1:8081", false},
        {loopback, "127.0.0.1", false},         {loopback, "", false},
        {loopback, "evil.example:8080", false}, {loopback, "127.0.0.1.evil.example:8080", false},
        {loopback, "10.0.0.5:8080", false},     {wildcard, "10.0.0.5:8080", true},
        {wildcard, "0.0.0.0:8080", true},       {wildcard, "rig.example:8080", false},
        {wildcard, "localhost:8080", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.policy.HostAllowed(c.host), c.allowed) << c.host;
}

TEST(ControlAccess, OriginsAndTokens) {
    TControlOptions o;
    o.origins = {"http://rig:8000"};
    // Built before the token is set and must stay unaffected by it: the same empty request expects
    // 0 here and 401 from the guarded policy.
    const TAccessPolicy open(o, 8080);
    o.token = "s3cret";
    const TAccessPolicy guarded(o, 8080);
    struct {
        const TAccessPolicy& policy;
        const char* origin;
        const char* authorization;
        bool api;
        // 0 lets the request through; 401 is a token refusal, 403 an origin refusal.
        int status;
        const char* allowOrigin;
        const char* text = "";
    } const cases[] = {
        {open, "", "", true, 0, ""},
        {open, "http://127.0.0.1:8080", "", true, 0, ""}, // the page itself
        {open, "http://rig:8000", "", true, 0, "http://rig:8000"},
        {open, "http://evil.example", "", true, 403, ""},
        {open, "http://evil.example", "", false, 403, ""},
        {open, "null", "", true, 403, ""},
        {open, "http://127.0.0.1:8081", "", true, 403, ""},
        {guarded, "", "", true, 401, "", "a bearer token is required"},
        {guarded, "", "", false, 0, ""}, // the page's files
        {guarded, "", "Bearer s3cret", true, 0, ""},
        {guarded, "", "bearer s3cret", true, 0, ""},
        {guarded, "", "Bearer s3cre", true, 401, "", "the bearer token is wrong"},
        {guarded, "", "Bearer s3cret ", true, 401, "", "the bearer token is wrong"},
        {guarded, "", "Bearer x", true, 401, "", "the bearer token is wrong"},
        {guarded, "", "Bearer ", true, 401, "", "a bearer token is required"},
        {guarded, "", "Basic s3cret", true, 401, "", "a bearer token is required"},
        {guarded, "", "s3cret", true, 401, "", "a bearer token is required"},
        {guarded, "http://evil.example", "Bearer s3cret", true, 403, ""},
    };
    for (const auto& c : cases) {
        // Host is fixed at an accepted value, so only the row's columns decide. In the last row a
        // foreign origin gives 403 despite the right token.
        const TVerdict v = c.policy.Check({"127.0.0.1:8080", c.origin, c.authorization}, c.api);
        SCOPED_TRACE(std::string(c.origin) + " / " + c.authorization);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.allowOrigin, c.allowOrigin);
        // An empty text means the row leaves the wording unchecked.
        if (*c.text) {
            EXPECT_EQ(v.text, c.text);
        }
        // Checked on every row: a verdict must not repeat the token, even when the request carried
        // it.
        EXPECT_EQ(v.text.find("s3cret"), std::string::npos);
    }
}

TEST(ControlAccess, ConstantTimeEquals) {
    EXPECT_TRUE(ConstantTimeEquals("", ""));
    EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
    EXPECT_FALSE(ConstantTimeEquals("ab", "abc"));
    EXPECT_FALSE(ConstantTimeEquals("", "a"));
    // The explicit length of 3 keeps the bytes after the NUL; as plain literals both would end at
    // "a" and compare equal.
    EXPECT_FALSE(ConstantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}
