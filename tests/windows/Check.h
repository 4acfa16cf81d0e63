// The checks of the programs that run under Wine: each failed check prints
// where and what, the program goes on with its next case and exits 1 at the
// end when anything failed (no test framework is cross-built for Windows).
#pragma once

#include <cstdio>
#include <string>

inline int g_failures = 0;

inline void Failed(const char* file, int line, const std::string& what) {
    std::printf("FAIL %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stdout);
    ++g_failures;
}

#define CHECK(cond) ((cond) ? true : (Failed(__FILE__, __LINE__, #cond), false))

// Compares two values that std::string can hold, and prints both on a miss.
#define CHECK_EQ(actual, expected)                                                                 \
    ([&] {                                                                                         \
        const std::string a_ = (actual), e_ = (expected);                                          \
        if (a_ == e_) return true;                                                                 \
        Failed(__FILE__, __LINE__,                                                                 \
               std::string(#actual) + "\n  actual:   \"" + a_ + "\"\n  expected: \"" + e_ + "\""); \
        return false;                                                                              \
    }())

// Runs one case and reports it.
template <typename Case> void RunCase(const char* name, Case&& body) {
    const int before = g_failures;
    body();
    std::printf("%s %s\n", g_failures == before ? "ok  " : "FAIL", name);
    std::fflush(stdout);
}
