/*
 * Checks subjects, puts them into a service's own space on the bus and takes them out again, and
 * matches them against listener patterns. CheckSubject throws on the first broken rule; the other
 * functions check no syntax and rely on subjects that passed it. BusSubject and SubjectOfBus must
 * agree on the prefix layout.
 */
#include "rv/Subject.h"

#include "rv/Status.h"

namespace rv {

namespace {

constexpr std::string_view kBusPrefix = "rv.";

[[noreturn]] void Refuse(std::string_view why, std::string_view subject) {
    std::string detail(why);
    detail += " in \"";
    detail += subject.substr(0, 80);
    if (subject.size() > 80) detail += "...";
    detail += "\"";
    throw Error(Status::InvalidSubject, detail);
}

// The unsigned parameter matters: bytes from 0x80 up, as in UTF-8 text, pass here, where a signed
// char would make them negative and count them as control characters.
bool IsSpaceOrControl(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

} // namespace

void CheckSubject(std::string_view subject, SubjectUse use) {
    if (subject.empty()) throw Error(Status::InvalidSubject, "empty subject");
    if (subject.size() > kMaxSubjectSize)
        Refuse("more than 255 bytes (" + std::to_string(subject.size()) + ")", subject);
    size_t start = 0;
    for (;;) {
        const size_t dot = subject.find('.', start);
        const bool last = dot == std::string_view::npos;
        const std::string_view element = subject.substr(start, last ? subject.npos : dot - start);
        // A trailing dot is caught here too: after "A." the search starts at the end and finds an
        // empty last element.
        if (element.empty()) Refuse("empty element", subject);
        for (unsigned char c : element) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
                Refuse("whitespace", subject);
            if (IsSpaceOrControl(c)) Refuse("control character", subject);
        }
        const bool wildcard = element == "*" || element == ">";
        if (wildcard && use == SubjectUse::Send) Refuse("wildcard in a send subject", subject);
        if (!wildcard && element.find_first_of("*>") != std::string_view::npos)
            Refuse("\"*\" or \">\" inside an element", subject);
        if (element == ">" && !last) Refuse("\">\" before the last element", subject);
        if (last) break;
        start = dot + 1;
    }
}

std::string BusSubject(std::string_view service, std::string_view subject) {
    std::string bus;
    bus.reserve(kBusPrefix.size() + service.size() + 1 + subject.size());
    bus += kBusPrefix;
    bus += service;
    bus += '.';
    bus += subject;
    return bus;
}

std::string_view SubjectOfBus(std::string_view service, std::string_view busSubject) {
    const size_t prefix = kBusPrefix.size() + service.size() + 1;
    // For service "7500" the prefix is 3 + 4 + 1 = 8 bytes. The size test comes first: it keeps
    // the index below in range and turns away a prefix with no subject after it.
    if (busSubject.size() <= prefix || !busSubject.starts_with(kBusPrefix) ||
        busSubject.substr(kBusPrefix.size(), service.size()) != service ||
        busSubject[prefix - 1] != '.')
        return {};
    return busSubject.substr(prefix);
}

bool SubjectMatches(std::string_view pattern, std::string_view subject) {
    for (;;) {
        const size_t pd = pattern.find('.');
        const size_t sd = subject.find('.');
        const std::string_view p = pattern.substr(0, pd);
        const std::string_view s = subject.substr(0, sd);
        if (p == ">") return true; // one or more elements remain in subject
        if (p != "*" && p != s) return false;
        // At least one side has run out: it is a match only if both have, so "A.*" takes "A.B" but
        // not "A.B.C".
        if (pd == pattern.npos || sd == subject.npos)
            return pd == pattern.npos && sd == subject.npos;
        pattern.remove_prefix(pd + 1);
        subject.remove_prefix(sd + 1);
    }
}

} // namespace rv
