/*
 * Turns a Status into its fixed text and builds the description an Error carries from that text
 * and an optional detail. The description is put together once, in the constructor, so what() only
 * hands out a pointer into the Error itself.
 */
#include "rv/Status.h"

namespace rv {

std::string_view StatusText(Status status) {
    switch (status) {
    case Status::NotOpen:
        return "Rendezvous is not open";
    case Status::InvalidArgument:
        return "Invalid argument";
    case Status::InvalidService:
        return "Invalid service";
    case Status::InvalidNetwork:
        return "Invalid network";
    case Status::InvalidDaemon:
        return "Invalid daemon";
    case Status::DaemonUnreachable:
        return "Could not connect to the daemon";
    case Status::NotABusServer:
        return "The daemon is not a bus server";
    case Status::DaemonTimeout:
        return "The daemon did not answer in time";
    case Status::NotConnected:
        return "Not connected to the daemon";
    case Status::InvalidSubject:
        return "Invalid subject";
    case Status::InvalidObject:
        return "Invalid object";
    case Status::InvalidImage:
        return "Invalid message image";
    case Status::FieldNotFound:
        return "Field not found";
    case Status::NotText:
        return "Field value cannot be converted to text";
    case Status::TooLarge:
        return "Message too large";
    case Status::BusFailure:
        return "Bus failure";
    case Status::MessagesDropped:
        return "Messages dropped";
    }
    // Reached only by a number outside the enum, such as one made by a cast; it reads as a general
    // bus failure.
    return "Bus failure";
}

Error::Error(Status status, std::string_view detail) : m_status(status) {
    m_sDescription = StatusText(status);
    if (!detail.empty()) {
        m_sDescription += ": ";
        m_sDescription += detail;
    }
}

// Out of line, so GCC and Clang emit the class's vtable and type information with this file.
Error::~Error() = default;

} // namespace rv
