// The bus binding's one failure vocabulary: every failing call of platform/rv
// throws rv::Error, which carries a status from the table below, its number
// (an HRESULT of the interface facility, as the component reports it) and a
// description: the status text, then ": " and what exactly went wrong, when
// there is more to say ("Invalid subject: empty element in \"A..B\"").
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// Classes of the binding are shared by every library that links it (a host
// and the components it loads), so their type information is one.
#ifdef _WIN32
#define KIT_RV_API // linked into each library that uses it
#else
#define KIT_RV_API __attribute__((visibility("default")))
#endif

namespace rv {

// Numbers are 0x80040200 + the value (as signed 32-bit: -2147220992 + value).
// docs/bus.md lists every one with its text; keep the two in step.
enum class Status : int32_t {
    NotOpen = 1,           // "Rendezvous is not open"
    InvalidArgument = 2,   // "Invalid argument"
    InvalidService = 3,    // "Invalid service"
    InvalidNetwork = 4,    // "Invalid network"
    InvalidDaemon = 5,     // "Invalid daemon"
    DaemonUnreachable = 6, // "Could not connect to the daemon"
    NotABusServer = 7,     // "The daemon is not a bus server"
    DaemonTimeout = 8,     // "The daemon did not answer in time"
    NotConnected = 9,      // "Not connected to the daemon"
    InvalidSubject = 10,   // "Invalid subject"
    InvalidObject = 11,    // "Invalid object"
    InvalidImage = 12,     // "Invalid message image"
    FieldNotFound = 13,    // "Field not found"
    NotText = 14,          // "Field value cannot be converted to text"
    TooLarge = 15,         // "Message too large"
    BusFailure = 16,       // "Bus failure"
    MessagesDropped = 17,  // "Messages dropped"
};

inline constexpr int32_t kStatusBase = static_cast<int32_t>(0x80040200);

constexpr int32_t StatusNumber(Status status) {
    return kStatusBase + static_cast<int32_t>(status);
}
std::string_view StatusText(Status status);

class KIT_RV_API Error : public std::exception {
public:
    explicit Error(Status status, std::string_view detail = {});
    ~Error() override;

    Status GetStatus() const { return m_status; }
    int32_t Number() const { return StatusNumber(m_status); }
    const std::string& Description() const { return m_sDescription; }
    const char* what() const noexcept override { return m_sDescription.c_str(); }

private:
    Status m_status;
    std::string m_sDescription;
};

} // namespace rv
