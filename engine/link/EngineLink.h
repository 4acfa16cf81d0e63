// The engine's link sockets, which only the engine's own files see: owners
// and the control API include DIOEngine.h, which holds them behind a pointer,
// so no socket or system header reaches them.
#pragma once

#include "DIOEngine.h"
#include "DeviceSocket.h"
#include "ReplySocket.h"

struct TDIOEngine::TLink {
    explicit TLink(loop::IBoardLoop& loop) : device(loop) {}
    TDeviceSocket device; // the device port, every local IPv4 address
    TReplySocket reply;   // system-chosen port; sends to the host endpoint
};
