// Text from a slip or a name made safe to show: what is escaped, and what stays as it is.
#include "slip_cleaning/text/escaped_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(EscapedText, ControlsBidiAndBytesThatAreNoUtf8AreEscaped) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    for (const Case& c : {
             Case{"plain text and a slip's marks", "Week 51 \xE2\x96\xA1 caf\xC3\xA9",
                  "Week 51 \xE2\x96\xA1 caf\xC3\xA9"},
             Case{"a terminal's escape and bell", "\x1B]0;x\x07", "\\x1B]0;x\\x07"},
             Case{"a line feed and DEL", "a\nb\x7F", "a\\x0Ab\\x7F"},
             Case{"a C1 control in UTF-8",
                  "x\xC2\x9B"
                  "2J",
                  "x\\xC2\\x9B2J"},
             Case{"a right-to-left override",
                  "a\xE2\x80\xAE"
                  "b",
                  "a\\u{202E}b"},
             // Doubled where a name may hold one; where it only separates folders (Windows),
             // a path is shown as it is.
             Case{"a backslash", "a\\b",
                  slip_cleaning::backslashSeparatesFolders ? "a\\b" : "a\\\\b"},
             // A name in another encoding: 0x9B alone is an 8-bit CSI to some terminals.
             Case{"a lone byte 0x9B",
                  "x\x9B"
                  "2J",
                  "x\\x9B2J"},
             Case{"Windows-1252 e-acute", "caf\xE9", "caf\\xE9"},
             Case{"a sequence cut short", "a\xE2\x96", "a\\xE2\\x96"},
             Case{"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
             Case{"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
         }) {
        EXPECT_EQ(slip_cleaning::escapedControls(c.text), c.shown) << c.what;
    }
}

} // namespace
