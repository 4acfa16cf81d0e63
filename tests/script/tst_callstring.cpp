#include "CallString.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

TEST(CallString, SplitsNameAndArgumentTexts) {
    struct Case {
        QString call, name;
        QStringList params;
    } cases[] = {
        {"Event_OnChangeDO 12,1", "Event_OnChangeDO", {"12", "1"}},
        {"Event_OnKey_3", "Event_OnKey_3", {}},
        {"F 1,,2", "F", {"1", "", "2"}}, // an empty piece inside stays
        {"F 1,", "F", {"1"}},            // a comma at the very end adds none
        {"F 1,,", "F", {"1", ""}},
        {"F ,", "F", {""}},
        {"F ", "F", {}},                // a blank, then nothing: no arguments
        {"F  1, 2", "F", {" 1", " 2"}}, // nothing is trimmed
        {"F a b,c", "F", {"a b", "c"}}, // only the first blank ends the name
        {"", "", {}},
        {" 1", "", {"1"}},
    };
    for (const Case& c : cases) {
        const TCallString s = SplitCallString(c.call);
        EXPECT_EQ(s.sFuncName, c.name) << c.call.toStdString();
        EXPECT_EQ(s.vaParams, c.params) << c.call.toStdString();
    }
}
