// The control API's HTTP server on Windows, run under Wine: the same server
// as on Linux, its bounds included. A handler that answers every request
// with "ok" (and refuses one that says X-Refuse after its header), clients on
// 127.0.0.1 through Asio's own sockets.
//
//   http_server      (exits 0 when all passed)
#include "Check.h"

#include "HttpServer.h"

#include <boost/asio.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Admit decides on the header alone: nullopt lets the request through to Handle, an answer ends it
// there. Handle echoes the method, path and body size, so a test can see what the server parsed,
// as in "ok PUT /b 3".
class TOkHandler : public control::IHttpHandler {
public:
    std::optional<control::THttpAnswer> Admit(const control::THttpRequest& head) override {
        if (!head.Header("X-Refuse")) return std::nullopt;
        return Refusal(401, "refused");
    }
    void Handle(control::THttpRequest request, control::TReply reply) override {
        control::THttpAnswer a;
        a.body = "ok " + request.method + " " + request.path + " " +
                 std::to_string(request.body.size());
        reply.Answer(std::move(a));
    }
    control::THttpAnswer Refusal(int status, const std::string& text) override {
        control::THttpAnswer a;
        a.status = status;
        a.body = text;
        return a;
    }
};

// Never run: the clients use blocking calls only, and the sockets need a context just to be
// constructed.
asio::io_context g_Io;

// Gives null when the connection fails; the error_code overload keeps connect from throwing.
std::unique_ptr<tcp::socket> Connect(int port) {
    auto s = std::make_unique<tcp::socket>(g_Io);
    boost::system::error_code ec;
    s->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    return ec ? nullptr : std::move(s);
}

// The first answer's status line and body on a fresh connection, "" when none came.
std::string Exchange(int port, const std::string& bytes) {
    auto s = Connect(port);
    if (!s) return "";
    boost::system::error_code ec;
    // A write error is not checked, and the first read overwrites ec: an answer that arrives
    // before the whole request is sent still counts.
    asio::write(*s, asio::buffer(bytes), ec);
    std::string got;
    char buf[4096];
    for (;;) {
        const size_t n = s->read_some(asio::buffer(buf), ec);
        if (ec) break;
        got.append(buf, n);
        // Stops once the header and the announced body are in, without waiting for the server to
        // close. With the blank line at offset 80 and "Content-Length: 11", that is 80 + 4 + 11 =
        // 95 bytes. The 16 skips "Content-Length: ", and stoul ends at the carriage return.
        // Without that header, reading goes on until an error or the close.
        const size_t end = got.find("\r\n\r\n");
        const size_t length = got.find("Content-Length: ");
        if (end != std::string::npos && length != std::string::npos &&
            got.size() >= end + 4 + std::stoul(got.substr(length + 16)))
            break;
    }
    const size_t line = got.find("\r\n");
    const size_t end = got.find("\r\n\r\n");
    if (line == std::string::npos || end == std::string::npos) return "";
    // "HTTP/1.1 " is nine characters, so "HTTP/1.1 200 OK" yields "200 OK".
    return got.substr(9, line - 9) + " | " + got.substr(end + 4);
}

} // namespace

int main() {
    TOkHandler handler;
    control::THttpServer server(handler);
    // Port 0 lets the system pick a free port, so Port() is read only after Start succeeds.
    const auto error = server.Start("127.0.0.1", 0);
    CHECK(!error);
    if (error) return 1;
    const int port = server.Port();
    const std::string host = "Host: 127.0.0.1\r\n";

    RunCase("a request and its answer", [&] {
        CHECK_EQ(Exchange(port, "GET /a HTTP/1.1\r\n" + host + "\r\n"), "200 OK | ok GET /a 0");
        CHECK_EQ(Exchange(port, "PUT /b HTTP/1.1\r\n" + host +
                                    "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
                 "200 OK | ok PUT /b 3");
    });
    RunCase("ambiguous framing", [&] {
        CHECK_EQ(Exchange(port, "PUT /b HTTP/1.1\r\n" + host +
                                    "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabc")
                     .substr(0, 3),
                 "400");
    });
    // Only the header is sent, so a server that waited for the body would leave Exchange blocked
    // in its read.
    RunCase("a body past the limit, refused before it comes", [&] {
        CHECK_EQ(Exchange(port, "PUT /b HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\n")
                     .substr(0, 3),
                 "413");
    });
    RunCase("refused after the header", [&] {
        CHECK_EQ(Exchange(port, "PUT /b HTTP/1.1\r\n" + host +
                                    "X-Refuse: 1\r\nContent-Length: 60000\r\n\r\n"),
                 "401 Unauthorized | refused");
    });
    // The sockets in held stay open until the case ends. Every tenth one sends a request line
    // without the closing blank line; the others send nothing.
    RunCase("idle and slow clients leave room", [&] {
        std::vector<std::unique_ptr<tcp::socket>> held;
        for (int i = 0; i < 100; ++i)
            if (auto s = Connect(port)) held.push_back(std::move(s));
        for (size_t i = 0; i < held.size(); i += 10) {
            boost::system::error_code ec;
            asio::write(*held[i], asio::buffer("GET /slow HTTP/1.1\r\n", 20), ec);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto t0 = Clock::now();
        CHECK_EQ(Exchange(port, "GET /c HTTP/1.1\r\n" + host + "\r\n"), "200 OK | ok GET /c 0");
        // The new client must be served while the others still hold their connections, not after
        // they time out.
        CHECK(Clock::now() - t0 < std::chrono::seconds(1));
    });
    std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
    return g_failures ? 1 : 0;
}
