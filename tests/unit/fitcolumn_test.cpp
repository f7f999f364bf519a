#include <gtest/gtest.h>

#include <string>

#include "dao/pg/org/login.h"

namespace {

// Failure records are cut to their columns by characters, and what goes in
// is always valid UTF-8 without zero bytes.
TEST(FitColumn, CutsByCharactersAndKeepsUTF8Valid) {
    struct Case {
        std::string in;
        size_t width;
        std::string want;
    };
    const std::string e = "\xC3\xA9";           // é, 2 bytes
    const std::string han = "\xE4\xB8\xAD";     // 中, 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
    const std::string bad = "\xEF\xBF\xBD";     // U+FFFD
    const Case cases[] = {
        {"short", 32, "short"},
        {std::string(40, 'a'), 32, std::string(32, 'a')},
        {std::string(31, 'a') + han + "tail", 32, std::string(31, 'a') + han},
        {e + han + emoji + "x", 3, e + han + emoji},
        {"ab\xFF" "cd", 32, "ab" + bad + "cd"},                   // stray byte
        {"ab\xE4\xB8", 32, "ab" + bad + bad},                     // sequence cut short
        {"\xC0\xAF", 32, bad + bad},                              // overlong form
        {"\xED\xA0\x80", 32, bad + bad + bad},                    // surrogate
        {std::string("a\0b", 3), 32, "a" + bad + "b"},            // zero byte
        {"", 32, ""},
    };
    for (const auto& tc : cases) EXPECT_EQ(pg::FitColumn(tc.in, tc.width), tc.want) << tc.in;
}

}  // namespace
