// Any bytes as a source file, with a width and a read buffer size taken
// from the input: the records agree with the reference splitter.
#include "record_coder.h"
#include "reference.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t width = (std::size_t{data[0]} | std::size_t{data[1]} << 8) % 1001;
    const std::size_t bufferSize = 1 + data[2];
    std::string_view source(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::string expected = reference::records(source, width);

    std::string output;
    const marrowby::RecordResult result = marrowby::codeRecords(
        width,
        [&](std::span<char> buffer) -> std::ptrdiff_t {
            const std::size_t n = std::min(buffer.size(), source.size());
            source.copy(buffer.data(), n);
            source.remove_prefix(n);
            return static_cast<std::ptrdiff_t>(n);
        },
        [&](std::string_view bytes) {
            output.append(bytes);
            return 0;
        },
        {}, bufferSize);
    if (!result.ok() || output != expected) std::abort();
    if (result.records * (width + 2) != output.size()) std::abort();
    return 0;
}
