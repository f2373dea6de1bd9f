// Names as both programs print them: as they are, unless they hold a
// control character or a byte that is no UTF-8, which are escaped as the
// shell's $'...' quoting (coreutils' shell-escape style) writes them, so
// that a terminal takes no command from a name and the name can be pasted
// back.
#include "printed_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

struct NameCase {
    const char* label;
    std::string name;
    std::string printed;  // by printedName
    std::string quoted;   // by quotedName
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

const NameCase kNames[] = {
    {"Plain", "out.dat", "out.dat", "'out.dat'"},
    {"SpacesAndPathKept", "/tmp/my files/out.dat", "/tmp/my files/out.dat",
     "'/tmp/my files/out.dat'"},
    {"Utf8Kept", "Ausgänge/Morvale–Ü.dat", "Ausgänge/Morvale–Ü.dat", "'Ausgänge/Morvale–Ü.dat'"},
    {"TerminalEscape", "tessolin-\x1b[2J", "'tessolin-'$'\\033''[2J'", "'tessolin-'$'\\033''[2J'"},
    {"NewlineAndTab", "a\nb\tc", "'a'$'\\n''b'$'\\t''c'", "'a'$'\\n''b'$'\\t''c'"},
    {"ControlFirstAndLast", "\x07x\x7f", "$'\\a''x'$'\\177'", "$'\\a''x'$'\\177'"},
    {"ControlsTogether", "\r\x01", "$'\\r\\001'", "$'\\r\\001'"},
    {"NulByte", "a\0b"s, "'a'$'\\000''b'", "'a'$'\\000''b'"},
    // U+009B is a terminal's one-byte CSI: the C1 controls are escaped too.
    {"C1Control",
     "x\xc2\x9b"
     "2J",
     "'x'$'\\302\\233''2J'", "'x'$'\\302\\233''2J'"},
    {"NoUtf8", "\xe9t\xe9", "$'\\351''t'$'\\351'", "$'\\351''t'$'\\351'"},
    {"CutCharacter", "ab\xe2\x80", "'ab'$'\\342\\200'", "'ab'$'\\342\\200'"},
    {"QuoteBesideAnEscape", "it's\x1b", "'it'\\''s'$'\\033'", "'it'\\''s'$'\\033'"},
    {"QuoteAloneKept", "it's", "it's", "'it's'"},
};

class PrintedNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PrintedNameTest, EscapesWhatATerminalWouldTakeAsACommand) {
    const NameCase& c = GetParam();
    EXPECT_EQ(sys::printedName(c.name), c.printed);
    EXPECT_EQ(sys::quotedName(c.name), c.quoted);
    // Whatever is escaped, nothing a terminal acts on is left in the text.
    for (const char byte : sys::printedName(c.name)) {
        const auto code = static_cast<unsigned char>(byte);
        EXPECT_TRUE(code >= 0x20 && code != 0x7f) << "a raw control byte " << int{code};
    }
}

INSTANTIATE_TEST_SUITE_P(Names, PrintedNameTest, ::testing::ValuesIn(kNames),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
