// Each vector kernel this processor can run against the plain character step.
#include "line_cipher.h"
#include "rotate_kernel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tessolin {
namespace {

class RotateKernelTest : public ::testing::TestWithParam<RotateKernel> {
protected:
    // The kernel over in[start, start + size) of a buffer with its slack,
    // into a separate buffer; checks the bytes against encodeChar and that
    // the input is left alone. Returns what the kernel said about CRs.
    bool runAndCheck(const std::string& in, std::size_t start, std::size_t size,
                     unsigned char up) {
        std::vector<char> source(in.begin(), in.end());
        source.resize(start + size + kRotateSlack, '\r');
        const std::vector<char> before = source;
        std::vector<char> out(start + size + kRotateSlack, '\x7f');
        const bool sawCr = GetParam().rotate(source.data() + start, size, out.data() + start, up);
        EXPECT_EQ(source, before);
        for (std::size_t i = start; i < start + size; ++i) {
            const char expected = encodeChar(source[i], up);
            if (out[i] != expected) {
                ADD_FAILURE() << "byte " << i - start << " of " << size << ", code "
                              << (static_cast<int>(source[i]) & 0xff) << ", up " << int{up}
                              << ": got " << (static_cast<int>(out[i]) & 0xff);
                break;
            }
        }
        return sawCr;
    }
};

// Every byte value in every lane of a block, at every rotation: the bytes
// laid out from each starting offset, so each value meets each lane.
TEST_P(RotateKernelTest, AgreesWithTheCharacterStepForEveryByteAndShift) {
    std::string all;
    for (int code = 0; code < 256; ++code) all.push_back(static_cast<char>(code));
    all.erase(all.find('\r'), 1);
    for (unsigned up = 0; up <= 95; ++up) {
        for (std::size_t offset = 0; offset < kRotateSlack; ++offset) {
            const std::string in = all.substr(offset) + all.substr(0, offset);
            EXPECT_FALSE(runAndCheck(in, 0, in.size(), static_cast<unsigned char>(up)));
        }
    }
}

// Lengths around the block width, starting anywhere in a block; the bytes
// after the line are carriage returns, which must not count.
TEST_P(RotateKernelTest, LengthsAroundTheBlockWidths) {
    std::mt19937 random(16);
    std::string text(3 * kRotateSlack + 64, ' ');
    for (char& c : text) c = static_cast<char>(32 + random() % 95);
    for (std::size_t start : {0, 1, 15, 17, 31, 33, 63}) {
        for (std::size_t size = 0; size <= 3 * kRotateSlack + 1; ++size) {
            EXPECT_FALSE(runAndCheck(text.substr(0, start + size), start, size, 47))
                << "size " << size << " at " << start;
        }
    }
}

// A carriage return anywhere in the line is reported, whatever the block.
TEST_P(RotateKernelTest, FindsACarriageReturnAtEveryPlace) {
    for (std::size_t size : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 130, 511}) {
        for (std::size_t at = 0; at < size; ++at) {
            std::string line(size, 'a');
            line[at] = '\r';
            EXPECT_TRUE(runAndCheck(line, 0, size, 3)) << "CR at " << at << " of " << size;
        }
    }
}

TEST_P(RotateKernelTest, RotatesInPlace) {
    std::string line = "Hello, World! ~ {|} \t\x80\xff";
    line.append(kRotateSlack, '\0');
    const std::size_t size = line.size() - kRotateSlack;
    std::string expected = line.substr(0, size);
    for (char& c : expected) c = encodeChar(c, 13);
    EXPECT_FALSE(GetParam().rotate(line.data(), size, line.data(), 13));
    EXPECT_EQ(line.substr(0, size), expected);
}

INSTANTIATE_TEST_SUITE_P(Kernels, RotateKernelTest,
                         ::testing::ValuesIn(availableRotateKernels()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessolin
