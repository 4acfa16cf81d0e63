// What the board engine needs from its owner and from the script host.
//
// The engine knows no widget and no script engine: the window (or the
// headless console) implements IBoardOwner, and the script host implements
// IEventScript. Both are small on purpose, so that either side can be
// replaced without touching the engine. Texts are UTF-8, datagrams bytes.
#pragma once

#include "Refusal.h"
#include "UdpSocket.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

// The link state the connection lamp shows: gray, red, lime.
enum TLinkState { lsStopped, lsDisconnected, lsConnected };

// The owner's controls as the engine reads and drives them.
class IBoardOwner {
public:
    virtual ~IBoardOwner() = default;
    // Texts of the Server IP, Server Port, Device Port and Device Count edits.
    virtual std::string ServerIPText() const = 0;
    virtual std::string ServerPortText() const = 0;
    virtual std::string DevicePortText() const = 0;
    virtual std::string DeviceCountText() const = 0;
    // The Use Script box, the script file name and the "Read DI Log" box.
    virtual bool UseScriptChecked() const = 0;
    virtual std::filesystem::path ScriptFileName() const = 0;
    virtual bool ReadDILogChecked() const = 0;
    virtual void SetUseScriptEnabled(bool enabled) = 0;
    // A Start refused for what the operator must see at once (a missing
    // script file): the window's modal error box, the console's error line.
    virtual void ShowRefusal(TRefusal refusal) = 0;
};

// The script host as the engine calls it, and as its owner closes it. A call
// string is a routine name, optionally a blank and comma-separated argument
// texts.
// How the last load failed: `text` is its log line ("SCRIPT LOAD NG: ...";
// empty when nothing failed, or nothing was logged); `compile` only when the
// text was read and did not compile, with line and column (1-based) when the
// compiler named them.
struct TScriptLoadFailure {
    std::string text;
    bool compile = false;
    int line = 0; // 0: no position
    int col = 0;
};

class IEventScript {
public:
    virtual ~IEventScript() = default;
    // Loads and compiles the script file; False when it failed (already logged).
    virtual bool InitScript(const std::filesystem::path& fileName) = 0;
    // How the last InitScript failed (nothing failed: `text` empty).
    virtual TScriptLoadFailure LastLoadFailure() const { return {}; }
    // Runs a routine synchronously on the calling (main) thread.
    virtual std::string ExecFunction(const std::string& call) = 0;
    // Runs a routine on a worker thread of its own and returns at once.
    virtual void ExecThreadFunction(const std::string& call) = 0;
    // A worker is running or waiting for its turn.
    virtual bool ThreadRunning() const = 0;
    // The owner's close (never the engine): returns once ThreadRunning has
    // cleared, carrying out the workers' requests and end handlers meanwhile.
    virtual void WaitForThreads() = 0;
};

// An IPv4 UDP datagram's two ends; addresses and ports in host byte order.
using TDatagramEnds = net::TDatagramEnds;

// Sees every datagram of the link as it passes (a recorder): each one the
// board received, before it is handled, and each one it sent, once the
// system took it. Called on the board's thread; the view is valid during the
// call only.
class ILinkTap {
public:
    virtual ~ILinkTap() = default;
    virtual void Received(std::span<const uint8_t> datagram, const TDatagramEnds& ends) = 0;
    virtual void Sent(std::span<const uint8_t> datagram, const TDatagramEnds& ends) = 0;
};

// Stands between the link's sockets and the board (a fault injector). Each
// datagram received is handed to Inbound with what delivers it to the board,
// each one the board sends to Outbound with what puts it on the wire; the
// shaper may pass it on at once, changed, later (a timer on the board's
// thread), more than once or never. A pass made at once may throw as the
// board's own send does.
class ILinkShaper {
public:
    using TPass = std::function<void(std::span<const uint8_t>)>;
    virtual ~ILinkShaper() = default;
    virtual void Inbound(std::span<const uint8_t> datagram, const TPass& deliver) = 0;
    virtual void Outbound(std::span<const uint8_t> datagram, const TPass& send) = 0;
    // The board stopped: nothing comes in or goes out until it starts again.
    virtual void Stopped() {}
};
