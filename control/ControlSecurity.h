// Who may talk to the control API: the checks every request passes before
// it is routed.
//
// - Host: the Host header must name the address the server is bound to and
//   its port ("localhost" too on a loopback address; any IPv4 literal when
//   bound to all addresses), so a page that rebinds its own DNS name to
//   127.0.0.1 is refused (403).
// - Origin: a request that carries one is refused (403) unless it is the
//   server's own origin or one given with --control-origin; those get the
//   CORS headers.
// - Token: with --control-token every API request needs
//   "Authorization: Bearer TOKEN", compared in constant time (401: "a bearer
//   token is required" when none is given, in another scheme or empty; "the
//   bearer token is wrong" otherwise); the page's own files are served
//   without it (they hold no secret). A bind address that is not loopback
//   needs a token, or the server does not start.
//
// The token is never written anywhere: not to the log, not to an error text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace control {

struct TControlOptions {
    bool enabled = false;
    std::string address = "127.0.0.1";
    int port = 0;                     // 0: the system chooses (the chosen port is announced)
    std::vector<std::string> origins; // allowed cross origins, e.g. "http://rig:8000"
    std::string token;                // empty: none
    // The folders of the files named over the API (absolute; ControlFiles):
    // recordings are made in the first (made when missing), scripts are read
    // from the second (it must exist).
    std::filesystem::path recordings;
    std::filesystem::path scripts;
};

// "[ADDR:]PORT" (ADDR an IPv4 address; PORT 0-65535) into `options`; an
// error text, or nothing.
std::optional<std::string> ParseListen(std::string_view text, TControlOptions& options);
// Whether `address` (dotted IPv4) lies in 127.0.0.0/8.
bool IsLoopback(std::string_view address);
// The error that keeps the server from starting, or nothing.
std::optional<std::string> CheckStartable(const TControlOptions& options);

struct TVerdict {
    int status = 0; // 0: allowed
    std::string text;
    std::string allowOrigin; // a cross origin to name in Access-Control-Allow-Origin
};

// The request's headers as the checks read them (absent: empty).
struct TRequestHeaders {
    std::string_view host;
    std::string_view origin;
    std::string_view authorization;
};

class TAccessPolicy {
public:
    TAccessPolicy(TControlOptions options, int boundPort);
    // `api`: an API path (needs the token when one is set), else the page.
    TVerdict Check(const TRequestHeaders& h, bool api) const;
    bool HostAllowed(std::string_view host) const;

private:
    enum class TTokenCheck { Missing, Wrong, Right };
    TTokenCheck CheckToken(std::string_view authorization) const;
    TControlOptions m_Options;
    std::string m_Port;
};

// Compares in time that depends on the lengths only, never on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

} // namespace control
