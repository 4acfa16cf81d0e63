// A component on a real bus as the tests drive it: its events as the lines
// velmora-cli prints, Init and MessageSend with UTF-8 texts, and a peer that
// speaks the bus through the binding directly.
#pragma once

#include "Host.h"
#include "NatsServer.h"
#include "Pump.h"

#include "rv/Rendezvous.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// "State 3 TIB/RV Disconnected", "Log <line>", "ErrorOccurrence <line>",
// "MessageReceive <text>".
inline std::string Line(const Event& e) {
    const auto text = [&](size_t i) {
        return i < e.args.size() && e.args[i].rfind("BSTR:", 0) == 0 ? e.args[i].substr(5)
                                                                     : "?" + e.args[i];
    };
    switch (e.id) {
    case CommTibRvEvent_State:
        return "State " + (e.args.empty() ? "?" : e.args[0].substr(3)) + " " + text(1);
    case CommTibRvEvent_MessageReceive:
        return "MessageReceive " + text(0);
    case CommTibRvEvent_ErrorOccurrence:
        return "ErrorOccurrence " + text(0);
    case CommTibRvEvent_Log:
        return "Log " + text(0);
    }
    return "?";
}

class BusComponent {
public:
    explicit BusComponent(const char* library = kCurrent)
        : c(library), m_connection(c.get(), &sink) {
        c->put_IS_LOG(VARIANT_FALSE); // tests that want files set a folder of their own
    }

    bool Init(const std::string& daemon, const std::string& local, const std::string& remote = "",
              const std::string& service = "", const std::string& network = "") {
        Bstr s(Wide(service)), n(Wide(network)), d(Wide(daemon)), l(Wide(local)), r(Wide(remote));
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(c->Init(s.get(), n.get(), d.get(), l.get(), r.get(), &ok), S_OK);
        return ok != VARIANT_FALSE;
    }
    bool Send(const std::string& text, const std::string& subject = "") {
        Bstr t(Wide(text)), s(Wide(subject));
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(c->MessageSend(t.get(), s.get(), &ok), S_OK);
        return ok != VARIANT_FALSE;
    }
    void Terminate() { EXPECT_EQ(c->Terminate(), S_OK); }
    LONG State() {
        enumTibRVState state{};
        c->get_State(&state);
        return state;
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const Event& e : sink.events)
            lines.push_back(Line(e));
        return lines;
    }
    std::vector<std::string> Received() const {
        std::vector<std::string> texts;
        for (const Event& e : sink.events)
            if (e.id == CommTibRvEvent_MessageReceive) texts.push_back(Line(e).substr(15));
        return texts;
    }
    size_t Count(DISPID id) const {
        size_t n = 0;
        for (const Event& e : sink.events)
            n += e.id == id;
        return n;
    }
    void Clear() { sink.events.clear(); }

    static std::u16string Wide(const std::string& utf8) { return com::Utf16FromUtf8(utf8); }

    Component c;
    RecordingSink sink;

private:
    Connection m_connection;
};

// Another program on the bus, through the binding itself.
class Peer {
public:
    explicit Peer(const std::string& daemon, const std::string& service = "") {
        m_env.Open();
        m_transport.Create(service, "", daemon);
    }
    void Send(const std::string& subject,
              std::initializer_list<std::pair<std::string, std::string>> fields) {
        rv::Message m;
        m.Create(0);
        m.SetSendSubject(subject);
        for (const auto& [name, value] : fields)
            m.AddString(name, value);
        m_transport.Send(m);
    }

private:
    rv::Environment m_env;
    rv::Transport m_transport;
};

// The status numbers of the bus binding, as they appear in failure lines.
inline std::string Number(rv::Status status) {
    return std::to_string(rv::StatusNumber(status));
}
