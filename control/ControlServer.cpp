#include "ControlServer.h"

#include "EmbeddedFiles.h"

namespace control {

namespace {

// The page's files and the API description, built into the program.
const struct {
    const char* name;
    const char* type;
} kAssets[] = {
    {"index.html", "text/html; charset=utf-8"},
    {"app.js", "text/javascript; charset=utf-8"},
    {"style.css", "text/css; charset=utf-8"},
    {"openapi.json", "application/json"},
};

// Every answer's own headers.
void AddCommonHeaders(THttpAnswer& a) {
    a.headers.emplace_back("Cache-Control", "no-store");
    a.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

// The CORS headers of an allowed cross origin.
THttpAnswer WithOrigin(THttpAnswer a, const std::string& origin) {
    if (!origin.empty()) {
        a.headers.emplace_back("Access-Control-Allow-Origin", origin);
        a.headers.emplace_back("Vary", "Origin");
    }
    return a;
}

// One event as the stream sends it.
void AppendFrame(std::string& out, const TEvent& e) {
    out += "id: ";
    out += std::to_string(e.seq);
    out += "\nevent: ";
    out += e.type;
    out += "\ndata: ";
    out += e.data;
    out += "\n\n";
}

// An event stream's text: the journal from a cursor on, in chunks; a reader
// that fell behind what is held is told how many it lost. One that has caught
// up asks the journal to wake the streams at its next event.
class TJournalStream : public IStreamSource {
public:
    TJournalStream(const TEventJournal& journal, uint64_t after)
        : m_Journal(journal), m_nCursor(after) {}

    std::string Next(size_t maxBytes) override {
        std::string out;
        if (!std::exchange(m_bOpened, true)) out = "retry: 1000\n\n";
        TEventJournal::TRead read;
        do
            read = m_Journal.After(m_nCursor, 4096, nullptr, maxBytes);
        while (read.events.empty() && !read.lost && !m_Journal.WakeAfter(m_nCursor));
        if (read.lost) out += "event: lost\ndata: {\"lost\":" + std::to_string(read.lost) + "}\n\n";
        size_t size = out.size();
        for (const auto& e : read.events)
            size += e->data.size() + e->type.size() + 40;
        out.reserve(size);
        for (const auto& e : read.events)
            AppendFrame(out, *e);
        m_nCursor = std::max(m_nCursor, read.next);
        return out;
    }

    std::string KeepAlive() override { return ":\n\n"; }

private:
    const TEventJournal& m_Journal;
    uint64_t m_nCursor;
    bool m_bOpened = false;
};

} // namespace

TControlServer::TControlServer(IControlledBoard& board, TControlOptions options)
    : m_Options(std::move(options)), m_Events(board, m_Journal), m_Api(board, m_Journal, m_Events),
      m_Context(board.DIOEngine().Loop(), loop::TWhileWaiting::Held) {
    for (const auto& a : kAssets)
        m_Assets[a.name] = {a.type, std::string(EmbeddedFile(a.name))};
}

TControlServer::~TControlServer() {
    m_Journal.SetWaker(nullptr);
    m_Journal.Close();
    // Work for the board that has not run is dropped now, and so is any
    // posted while the server closes: its requests are answered 503.
    m_Context.Close();
    if (m_Http) m_Http->Post([this] { m_Waits->Clear(); }); // before the server goes
    m_Http.reset();
}

std::string TControlServer::Url() const {
    return "http://" + m_Options.address + ":" + std::to_string(m_nPort) + "/";
}

std::optional<std::string> TControlServer::Start() {
    if (const auto error = CheckStartable(m_Options)) return error;
    auto http = std::make_unique<THttpServer>(static_cast<IHttpHandler&>(*this));
    if (auto error = http->Start(m_Options.address, m_Options.port)) return error;
    m_nPort = http->Port();
    m_Policy = std::make_unique<TAccessPolicy>(m_Options, m_nPort);
    m_Http = std::move(http);
    m_Waits = std::make_unique<TBitWaits>(
        m_Journal,
        [this](int status, std::string body, const std::string& origin) {
            return WithOrigin(Answer({status, std::move(body)}), origin);
        },
        [this, server = m_Http.get()](const TRequest& r, std::function<void(int, uint64_t)> done) {
            m_Context.Post([this, server, r, done] {
                const auto read = m_Api.ReadImage(r.outputs, r.addr);
                server->Post([done, read] { done(read.value, read.seq); });
            });
        });
    // The server's own pointer: the handler runs while it closes too.
    m_Journal.SetWaker([this, server = m_Http.get()] {
        server->Post([this, server] {
            server->WakeStreams();
            m_Waits->Check();
        });
    });
    return std::nullopt;
}

THttpAnswer TControlServer::Answer(const TResponse& r) const {
    THttpAnswer a;
    a.status = r.status;
    a.body = r.body;
    AddCommonHeaders(a);
    return a;
}

THttpAnswer TControlServer::Refusal(int status, const std::string& text) {
    return Answer(ErrorResponse(status, text));
}

// After the header: who may send this request at all. The body of one that
// is refused is never read.
std::optional<THttpAnswer> TControlServer::Admit(const THttpRequest& head) {
    const bool api = head.path.rfind("/api/", 0) == 0;
    const TVerdict verdict = m_Policy->Check(
        {head.HeaderOr("Host"), head.HeaderOr("Origin"), head.HeaderOr("Authorization")},
        api && head.method != "OPTIONS");
    if (!verdict.status) return std::nullopt;
    THttpAnswer a = Refusal(verdict.status, verdict.text);
    if (verdict.status == 401) a.headers.emplace_back("WWW-Authenticate", "Bearer");
    return a;
}

// On the server's thread: route, then the board's thread, the journal or the stream.
void TControlServer::Handle(THttpRequest req, TReply reply) {
    const bool api = req.path.rfind("/api/", 0) == 0;
    const bool preflight = req.method == "OPTIONS";
    const TVerdict verdict = m_Policy->Check(
        {req.HeaderOr("Host"), req.HeaderOr("Origin"), req.HeaderOr("Authorization")},
        api && !preflight);
    const auto withOrigin = [&](THttpAnswer a) {
        return WithOrigin(std::move(a), verdict.allowOrigin);
    };
    if (preflight) {
        THttpAnswer a = Answer({204, ""});
        a.headers.emplace_back("Access-Control-Allow-Methods", "GET, PUT, POST, DELETE");
        a.headers.emplace_back("Access-Control-Allow-Headers",
                               "Content-Type, Authorization, Last-Event-ID");
        a.headers.emplace_back("Access-Control-Max-Age", "600");
        return reply.Answer(withOrigin(std::move(a)));
    }
    const TParsed parsed = ParseRequest(req.method, req.path, req.query, req.body,
                                        IsJsonContentType(req.HeaderOr("Content-Type")));
    if (!parsed.request) {
        THttpAnswer a = Refusal(parsed.error.status, parsed.error.text);
        std::string allow;
        for (const auto& m : parsed.error.allow)
            allow += (allow.empty() ? "" : ", ") + m;
        if (!allow.empty()) a.headers.emplace_back("Allow", allow);
        return reply.Answer(withOrigin(std::move(a)));
    }
    const TRequest& r = *parsed.request;
    switch (r.op) {
    case TOperation::Page:
    case TOperation::OpenApi: {
        const auto& [type, bytes] =
            m_Assets.at(r.op == TOperation::Page ? r.asset : "openapi.json");
        THttpAnswer a;
        a.contentType = type;
        a.body = bytes;
        AddCommonHeaders(a);
        if (r.op == TOperation::Page)
            a.headers.emplace_back(
                "Content-Security-Policy",
                "default-src 'self'; connect-src 'self'; frame-ancestors 'none'");
        return reply.Answer(withOrigin(std::move(a)));
    }
    case TOperation::Log:
        return reply.Answer(withOrigin(Answer(LogPage(m_Journal, r.since, r.limit))));
    case TOperation::Events: {
        uint64_t after = r.sinceGiven ? r.since : m_Journal.Last();
        if (const auto lastId = req.Header("Last-Event-ID")) {
            const auto id = ParseSequence(*lastId);
            if (!id)
                return reply.Answer(
                    withOrigin(Refusal(400, "Last-Event-ID must be an event's id")));
            after = *id;
        }
        THttpAnswer head = Answer({200, ""});
        head.contentType = "text/event-stream";
        return reply.Stream(withOrigin(std::move(head)),
                            std::make_unique<TJournalStream>(m_Journal, after));
    }
    case TOperation::ReadBit:
    case TOperation::ReadByte:
        return ReadImage(r, verdict.allowOrigin, std::move(reply));
    default:
        return RunOnBoard(r, verdict.allowOrigin, std::move(reply));
    }
}

// The byte is read on the board's thread; a bit that is waited for is then
// followed here, in the journal.
void TControlServer::ReadImage(const TRequest& r, const std::string& origin, TReply reply) {
    THttpServer* server = m_Http.get();
    m_Context.Post([this, server, r, origin, reply] {
        const auto read = m_Api.ReadImage(r.outputs, r.addr);
        server->Post([this, server, r, origin, reply, read] {
            if (r.op == TOperation::ReadByte)
                return reply.Answer(
                    WithOrigin(Answer({200, "{\"addr\":" + std::to_string(r.addr) +
                                                ",\"value\":" + std::to_string(read.value) + "}"}),
                               origin));
            const uint64_t id = m_Waits->Begin(r, origin, reply, read.value, read.seq);
            if (id)
                server->After(std::chrono::milliseconds(r.timeoutMs),
                              [this, id] { m_Waits->TimeOut(id); });
        });
    });
}

// Hands the request to the main thread; the answer goes back from there.
void TControlServer::RunOnBoard(const TRequest& r, const std::string& origin, TReply reply) {
    m_Context.Post([this, r, origin, reply] {
        TResponse response;
        try {
            response = m_Api.Execute(r);
        } catch (const std::exception& e) {
            response = ErrorResponse(409, e.what());
        }
        reply.Answer(WithOrigin(Answer(response), origin));
    });
}

} // namespace control
