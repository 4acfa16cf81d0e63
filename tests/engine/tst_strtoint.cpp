// The operator's number texts, converted as the edits are read at Start and Write Byte.
#include "StrToInt.h"

#include <gtest/gtest.h>

// A leading blank or sign is accepted. Eight hex digits are taken as a 32-bit pattern, so
// $FFFFFFFF gives -1, while decimal texts must fit the signed range.
TEST(StrToInt, ConvertsDecimalAndHexTexts) {
    struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"6988", 6988},
        {"  42", 42},
        {"-7", -7},
        {"+7", 7},
        {"$0A", 10},
        {"$ff", 255},
        {"0x1F", 31},
        {"0X10", 16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

// Here a trailing blank is refused, and a ninth hex digit too.
TEST(StrToInt, RefusesWhatIsNoInteger) {
    for (const char* text :
         {"", "abc", "12 ", "1.5", "$", "0x", "$1FFFFFFFF", "2147483648", "--1", "$G"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            // The message quotes the text unchanged, so "12 " keeps its blank inside the quotes.
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}
