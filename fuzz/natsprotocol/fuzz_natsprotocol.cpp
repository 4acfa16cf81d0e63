// Feeds arbitrary bytes to the NATS protocol reader, as a server's stream
// reaches it: once whole and once in pieces whose sizes the first byte
// chooses. Both must find the same operations and fail, if at all, alike and
// only with the reader's protocol error; every INFO goes through the INFO
// reader, and its max_payload (at most 4096) becomes the reader's limit from
// the next operation on, as the client does.
#include "rv/NatsProtocol.h"
#include "rv/Status.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Collect final : rv::nats::ProtocolHandler {
    Collect(rv::nats::ProtocolReader& r, std::vector<std::string>& o) : reader(r), ops(o) {}
    void OnInfo(std::string_view json) override {
        ops.push_back("I" + std::string(json));
        try {
            const rv::nats::ServerInfo info = rv::nats::ParseInfo(json);
            if (info.maxPayload <= 0) std::abort();
            reader.SetMaxPayload(size_t(std::min<int64_t>(info.maxPayload, 4096)));
        } catch (const rv::Error& e) {
            if (e.GetStatus() != rv::Status::BusFailure) std::abort();
        }
    }
    void OnMsg(std::string_view subject, uint64_t sid, std::span<const uint8_t> payload) override {
        ops.push_back("M" + std::string(subject) + " " + std::to_string(sid) + " " +
                      std::string(payload.begin(), payload.end()));
    }
    void OnPing() override { ops.push_back("P"); }
    void OnPong() override { ops.push_back("O"); }
    void OnOk() override { ops.push_back("+"); }
    void OnErr(std::string_view text) override { ops.push_back("-" + std::string(text)); }
    rv::nats::ProtocolReader& reader;
    std::vector<std::string>& ops;
};

// The operations found and whether the stream was refused.
bool Read(std::span<const uint8_t> stream, size_t piece, std::vector<std::string>& ops) {
    rv::nats::ProtocolReader reader(4096);
    Collect out(reader, ops);
    try {
        while (!stream.empty()) {
            const size_t n = std::min(piece, stream.size());
            reader.Feed(stream.first(n), out);
            stream = stream.subspan(n);
        }
    } catch (const rv::Error& e) {
        if (e.GetStatus() != rv::Status::BusFailure) std::abort();
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t(data[0] % 17) + 1;
    const std::span<const uint8_t> stream(data + 1, size - 1);
    std::vector<std::string> whole, pieces;
    const bool wholeOk = Read(stream, stream.size() + 1, whole);
    const bool piecesOk = Read(stream, piece, pieces);
    if (wholeOk != piecesOk || whole != pieces) std::abort();
    return 0;
}
