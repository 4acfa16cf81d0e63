#include "ControlServer.h"

#include <httplib.h>

#include <QFile>
#include <QCoreApplication>
#include <QEvent>

#include <future>

namespace control {

namespace {

using namespace std::chrono_literals;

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

std::string Resource(const char* name) {
    QFile file(QStringLiteral(":/control/web/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

void Answer(httplib::Response& res, const TResponse& r) {
    res.status = r.status;
    res.set_content(r.body, "application/json");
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

} // namespace

TControlServer::TControlServer(IControlledBoard& board, TControlOptions options)
    : m_Options(std::move(options)), m_Events(board, m_Journal), m_Api(board, m_Journal, m_Events) {
    for (const auto& a : kAssets)
        m_Assets[a.name] = {a.type, Resource(a.name)};
}

TControlServer::~TControlServer() {
    m_bClosing = true;
    m_Journal.Close();
    if (m_Server) {
        // The library's stop() does nothing until the listening thread has
        // begun, which would then listen for ever: a server closed as soon as
        // it started waits for that first.
        while (!m_Server->is_running() && !m_bListenEnded)
            std::this_thread::sleep_for(1ms);
        m_Server->stop();
    }
    if (m_Listener.joinable()) m_Listener.join();
}

std::string TControlServer::Url() const {
    return "http://" + m_Options.address + ":" + std::to_string(m_nPort) + "/";
}

std::optional<std::string> TControlServer::Start() {
    if (const auto error = CheckStartable(m_Options)) return error;
    m_Server = std::make_unique<httplib::Server>();
    m_Server->new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    m_Server->set_keep_alive_timeout(2);
    m_Server->set_keep_alive_max_count(1000);
    // Headers and body go out in separate writes: without this a small answer
    // waits for the client's delayed acknowledgement (tens of milliseconds).
    m_Server->set_tcp_nodelay(true);
    m_Server->set_payload_max_length(64 * 1024); // the largest request: a file name or a fault spec
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Handle(req, res);
    };
    for (auto method :
         {&httplib::Server::Get, &httplib::Server::Put, &httplib::Server::Post,
          &httplib::Server::Delete, &httplib::Server::Patch, &httplib::Server::Options})
        (m_Server.get()->*method)(".*", handler);
    // What the library refuses itself (a request it cannot read, a body too
    // large, a POST without Content-Length) is answered in the API's form too.
    m_Server->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                        httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        Answer(res, ErrorResponse(res.status, res.status == 413 ? "the request is too large"
                                                                : "the request cannot be read"));
        return httplib::Server::HandlerResponse::Handled;
    }));
    if (m_Options.port == 0)
        m_nPort = m_Server->bind_to_any_port(m_Options.address);
    else
        m_nPort = m_Server->bind_to_port(m_Options.address, m_Options.port) ? m_Options.port : -1;
    if (m_nPort <= 0) {
        m_Server.reset();
        return "cannot listen on " + m_Options.address + ":" + std::to_string(m_Options.port);
    }
    m_Policy = std::make_unique<TAccessPolicy>(m_Options, m_nPort);
    m_Listener = std::thread([this] {
        m_Server->listen_after_bind();
        m_bListenEnded = true;
    });
    return std::nullopt;
}

// On a connection thread: check, route, then the board's thread or the stream.
void TControlServer::Handle(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    const bool api = req.path.rfind("/api/", 0) == 0;
    const bool preflight = req.method == "OPTIONS";
    const std::string host = req.get_header_value("Host");
    const std::string origin = req.get_header_value("Origin");
    const std::string authorization = req.get_header_value("Authorization");
    const TVerdict verdict = m_Policy->Check({host, origin, authorization}, api && !preflight);
    if (verdict.status) {
        if (verdict.status == 401) res.set_header("WWW-Authenticate", "Bearer");
        Answer(res, ErrorResponse(verdict.status, verdict.text));
        return;
    }
    if (!verdict.allowOrigin.empty()) {
        res.set_header("Access-Control-Allow-Origin", verdict.allowOrigin);
        res.set_header("Vary", "Origin");
    }
    if (preflight) {
        res.status = 204;
        res.set_header("Access-Control-Allow-Methods", "GET, PUT, POST, DELETE");
        res.set_header("Access-Control-Allow-Headers",
                       "Content-Type, Authorization, Last-Event-ID");
        res.set_header("Access-Control-Max-Age", "600");
        return;
    }
    const size_t mark = req.target.find('?');
    const std::string_view query = mark == std::string::npos
                                       ? std::string_view()
                                       : std::string_view(req.target).substr(mark + 1);
    const TParsed parsed = ParseRequest(req.method, req.path, query, req.body,
                                        IsJsonContentType(req.get_header_value("Content-Type")));
    if (!parsed.request) {
        std::string allow;
        for (const auto& m : parsed.error.allow)
            allow += (allow.empty() ? "" : ", ") + m;
        if (!allow.empty()) res.set_header("Allow", allow);
        Answer(res, ErrorResponse(parsed.error.status, parsed.error.text));
        return;
    }
    const TRequest& r = *parsed.request;
    switch (r.op) {
    case TOperation::Page:
    case TOperation::OpenApi: {
        const auto& [type, bytes] =
            m_Assets.at(r.op == TOperation::Page ? r.asset : "openapi.json");
        res.set_content(bytes, type);
        if (r.op == TOperation::Page)
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; connect-src 'self'; frame-ancestors 'none'");
        return;
    }
    case TOperation::Events: {
        uint64_t after = r.sinceGiven ? r.since : m_Journal.Last();
        if (req.has_header("Last-Event-ID")) {
            const auto id = ParseSequence(req.get_header_value("Last-Event-ID"));
            if (!id) {
                Answer(res, ErrorResponse(400, "Last-Event-ID must be an event's id"));
                return;
            }
            after = *id;
        }
        Stream(req, res, after);
        return;
    }
    default:
        Answer(res, RunOnBoard(r));
    }
}

void TMainThreadWork::Post(std::function<void()> work) {
    {
        std::lock_guard lock(m_Lock);
        m_Work.push_back(std::move(work));
    }
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

bool TMainThreadWork::event(QEvent* e) {
    if (e->type() != QEvent::User) return QObject::event(e);
    // One item per event: a modal loop inside the work still runs the rest.
    std::function<void()> work;
    {
        std::lock_guard lock(m_Lock);
        if (m_Work.empty()) return true;
        work = std::move(m_Work.front());
        m_Work.pop_front();
    }
    work();
    return true;
}

// Hands the request to the main thread and waits for its answer; gives up
// only when the server closes.
TResponse TControlServer::RunOnBoard(const TRequest& r) {
    auto task = std::make_shared<std::packaged_task<TResponse()>>([this, r] {
        try {
            return m_Api.Execute(r);
        } catch (const std::exception& e) {
            return ErrorResponse(409, e.what());
        }
    });
    std::future<TResponse> answer = task->get_future();
    m_Context.Post([task] { (*task)(); });
    while (answer.wait_for(50ms) != std::future_status::ready)
        if (m_bClosing) return ErrorResponse(503, "the board is closing");
    try {
        return answer.get();
    } catch (const std::future_error&) { // dropped unrun at closing
        return ErrorResponse(503, "the board is closing");
    }
}

void TControlServer::Stream(const httplib::Request&, httplib::Response& res, uint64_t after) {
    auto cursor = std::make_shared<uint64_t>(after);
    auto opened = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream", [this, cursor, opened](size_t, httplib::DataSink& sink) {
            std::string out;
            if (!std::exchange(*opened, true)) out = "retry: 1000\n\n"; // the headers go now
            const auto read = m_Journal.After(*cursor, 4096);
            if (read.lost) {
                out += "event: lost\ndata: {\"lost\":" + std::to_string(read.lost) + "}\n\n";
                *cursor += read.lost;
            }
            for (const TEvent& e : read.events)
                AppendFrame(out, e);
            if (!read.events.empty()) *cursor = read.events.back().seq;
            if (out.empty()) {
                if (!m_Journal.WaitAfter(*cursor, 1s)) return false; // closing
                if (m_Journal.Last() > *cursor) return true;
                out = ":\n\n"; // a comment now and then: finds a subscriber that left
            }
            return sink.write(out.data(), out.size());
        });
}

} // namespace control
