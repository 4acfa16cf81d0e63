// Subject checks, the service namespace and wildcard matching.
#include "rv/Status.h"
#include "rv/Subject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rv::SubjectUse;

// "" when the subject passes, else the description's detail.
std::string Check(const std::string& subject, SubjectUse use) {
    try {
        rv::CheckSubject(subject, use);
        return "";
    } catch (const rv::Error& e) {
        // A wrong status is recorded without ending the function, so the text is still returned
        // and compared. An exception of another type is not caught here and fails the test.
        EXPECT_EQ(e.GetStatus(), rv::Status::InvalidSubject);
        return e.Description();
    }
}

// Runs each subject through both uses, since the rules differ: "A.*" fails as a send subject but
// passes for a listener. Rows with two faults fix which one is reported: "A.>.B" sent gives the
// wildcard error, not the misplaced ">", while "A*" gives the inside-an-element error for both
// uses. The control character literal is split because "\x01B" would be read as one hex escape.
TEST(Subject, Checks) {
    const struct {
        std::string subject;
        const char* send;   // "" passes
        const char* listen; // "" passes
    } cases[] = {
        {"A", "", ""},
        {"EQP.LINE1.ADDR_01", "", ""},
        {"\xEB\x8D\xB0.x", "", ""}, // UTF-8 elements are fine
        {std::string(255, 'a'), "", ""},
        {std::string(256, 'a'), "more than 255 bytes (256)", "more than 255 bytes (256)"},
        {"", "empty subject", "empty subject"},
        {"A..B", "empty element in \"A..B\"", "empty element"},
        {".A", "empty element", "empty element"},
        {"A.", "empty element", "empty element"},
        {"A B", "whitespace in \"A B\"", "whitespace"},
        {"A\tB", "whitespace", "whitespace"},
        {"A\nB", "whitespace", "whitespace"},
        {"A\x01"
         "B",
         "control character", "control character"},
        {"A.*", "wildcard in a send subject", ""},
        {"A.>", "wildcard in a send subject", ""},
        {"*.B.>", "wildcard in a send subject", ""},
        {">", "wildcard in a send subject", ""},
        {"A.>.B", "wildcard in a send subject", "\">\" before the last element"},
        {"A*", "\"*\" or \">\" inside an element", "\"*\" or \">\" inside an element"},
        {"A.B>", "\"*\" or \">\" inside an element", "\"*\" or \">\" inside an element"},
    };
    for (const auto& c : cases) {
        const std::string send = Check(c.subject, SubjectUse::Send);
        const std::string listen = Check(c.subject, SubjectUse::Listen);
        // The expected text is only a part of the description, hence the search. An empty text
        // would be found in any string, so a passing row needs the equality check instead.
        if (*c.send)
            EXPECT_NE(send.find(c.send), std::string::npos) << c.subject << ": " << send;
        else
            EXPECT_EQ(send, "") << c.subject;
        if (*c.listen)
            EXPECT_NE(listen.find(c.listen), std::string::npos) << c.subject << ": " << listen;
        else
            EXPECT_EQ(listen, "") << c.subject;
    }
}

TEST(Subject, NamespacePerService) {
    EXPECT_EQ(rv::BusSubject("7500", "A.B"), "rv.7500.A.B");
    EXPECT_EQ(rv::SubjectOfBus("7500", "rv.7500.A.B"), "A.B");
    // "750" is a leading part of "7500", so the service must match up to its dot, not just by its
    // first characters.
    EXPECT_EQ(rv::SubjectOfBus("750", "rv.7500.A.B"), "");
    // A prefix with no subject after it gives the same empty result as another service's subject.
    EXPECT_EQ(rv::SubjectOfBus("7500", "rv.7500."), "");
    EXPECT_EQ(rv::SubjectOfBus("7500", "xx.7500.A"), "");
}

// "*" stands for exactly one element and ">" for one or more, so "A.>" matches "A.B.C.D" but not
// "A".
TEST(Subject, WildcardsMatchWholeElements) {
    const struct {
        const char* pattern;
        const char* subject;
        bool matches;
    } cases[] = {
        {"A.B", "A.B", true},      {"A.B", "A.B.C", false}, {"A.B.C", "A.B", false},
        {"A.*", "A.B", true},      {"A.*", "A.B.C", false}, {"A.*", "A", false},
        {"*.B", "A.B", true},      {"A.>", "A.B", true},    {"A.>", "A.B.C.D", true},
        {"A.>", "A", false},       {">", "A", true},        {"*.*.C", "A.B.C", true},
        {"*.*.C", "A.B.D", false}, {"AB", "A", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rv::SubjectMatches(c.pattern, c.subject), c.matches)
            << c.pattern << " / " << c.subject;
}

} // namespace
