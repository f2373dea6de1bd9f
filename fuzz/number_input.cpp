// Any bytes as the answer to a number question: the value read and what
// stays unread agree with the reference rule.
#include "console_dialogue.h"
#include "reference.h"

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    std::int32_t value = 0;
    const bool read = tessolin::readNumber(in, value);
    const std::string unread((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());

    const reference::Number expected = reference::readNumber(input);
    if (read != expected.read || value != expected.value) std::abort();
    if (unread != input.substr(expected.consumed)) std::abort();
    return 0;
}
