// Writes `bytes` bytes (about) of random printable lines of 0 to `maxLength`
// characters (or MIN to MAX, given as MIN-MAX), each ended with the given
// line end, to standard output.
// Usage: make_lines BYTES [MIN-]MAX_LENGTH crlf|cr|lf [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_lines BYTES [MIN-]MAX_LENGTH crlf|cr|lf [SEED]\n");
        return 2;
    }
    const unsigned long long total = std::strtoull(argv[1], nullptr, 10);
    char* rest = nullptr;
    unsigned minLength = 0;
    unsigned maxLength = static_cast<unsigned>(std::strtoul(argv[2], &rest, 10));
    // strtoul leaves `rest` at the first character it did not read: "20-80" stops at the dash, so
    // 20 becomes the shortest length and 80 the longest.
    if (*rest == '-') {
        minLength = maxLength;
        maxLength = static_cast<unsigned>(std::strtoul(rest + 1, nullptr, 10));
    }
    // Unsigned arithmetic below relies on this order: maxLength - minLength would wrap.
    if (minLength > maxLength) {
        std::fprintf(stderr, "make_lines: the shortest length is above the longest\n");
        return 2;
    }
    const std::string_view ending = std::string_view(argv[3]) == "crlf" ? "\r\n"
                                    : std::string_view(argv[3]) == "cr" ? "\r"
                                                                        : "\n";
    std::mt19937_64 random(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
    std::vector<char> buffer;
    buffer.reserve(1 << 20);
    unsigned long long written = 0;
    while (written < total) {
        buffer.clear();
        // Room is kept for one longest line and a two-byte ending: at maxLength 80 the last line
        // starts below 1048494 bytes, within the reserve. Lines are never cut, so the output may
        // pass `total`.
        while (buffer.size() < (1u << 20) - maxLength - 2 && written + buffer.size() < total) {
            const unsigned length =
                minLength + static_cast<unsigned>(random() % (maxLength - minLength + 1));
            for (unsigned i = 0; i < length; i += 8) {
                // One draw serves eight characters, a byte each from the lowest up; a line of 20
                // takes three draws.
                std::uint64_t bits = random();
                for (unsigned j = i; j < length && j < i + 8; ++j, bits >>= 8) {
                    // The remainder, 0 to 94, gives 32 to 126, so no line holds a line end of its
                    // own.
                    buffer.push_back(static_cast<char>(32 + (bits & 0xff) % 95));
                }
            }
            buffer.insert(buffer.end(), ending.begin(), ending.end());
        }
        if (std::fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size()) return 1;
        written += buffer.size();
    }
    // Closing flushes stdout, so a late write error still fails the run.
    return std::fclose(stdout) == 0 ? 0 : 1;
}
