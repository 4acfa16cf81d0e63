// Subjects: the checks every subject passes before it reaches the bus, and
// the namespace that keeps the traffic of different services apart.
//
// A subject is elements separated by "."; no element is empty; at most 255
// bytes; no whitespace or control character. "*" (any one element) and ">"
// (one or more trailing elements) are wildcards, allowed only as whole
// elements, ">" only as the last, and only in listener subjects.
// On the bus a subject travels as "rv.<service>.<subject>", so a listener of
// one service never sees another service's messages (docs/bus.md).
#pragma once

#include <string>
#include <string_view>

namespace rv {

enum class SubjectUse { Send, Listen };

inline constexpr size_t kMaxSubjectSize = 255;

// Throws Error(InvalidSubject, why) unless `subject` may be used for `use`.
void CheckSubject(std::string_view subject, SubjectUse use);

// "rv.<service>.<subject>": the subject as it travels on the bus.
std::string BusSubject(std::string_view service, std::string_view subject);
// The subject of a bus subject of `service`, or "" when it is not one.
std::string_view SubjectOfBus(std::string_view service, std::string_view busSubject);

// Whether listener subject `pattern` takes messages sent to `subject`
// (both checked subjects, or both bus subjects).
bool SubjectMatches(std::string_view pattern, std::string_view subject);

} // namespace rv
