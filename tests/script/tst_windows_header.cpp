// The script host's header after <windows.h>, whose macro `pascal` breaks
// the script engine's namespace: the header names neither.
#include <windows.h>

#include "EventScripter.h"

#include <gtest/gtest.h>

#include <type_traits>

TEST(ScriptHostHeader, ComesAfterWindowsH) {
    EXPECT_TRUE((std::is_base_of_v<IEventScript, TEventScripter>));
}
