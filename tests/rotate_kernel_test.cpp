// Each vector kernel this processor can run against the plain character step,
// and each line sweep against a model of the line rules.
#include "line_cipher.h"
#include "rotate_kernel.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tessolin {
namespace {

class RotateKernelTest : public ::testing::TestWithParam<RotateKernel> {
protected:
    // The kernel over in[start, start + size) of a buffer with its slack,
    // into a separate buffer; checks the bytes against encodeChar and that
    // the input is left alone. Returns what the kernel said about CRs.
    bool runAndCheck(const std::string& in, std::size_t start, std::size_t size, unsigned char up) {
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
    for (const std::size_t start : std::initializer_list<std::size_t>{0, 1, 15, 17, 31, 33, 63}) {
        for (std::size_t size = 0; size <= 3 * kRotateSlack + 1; ++size) {
            EXPECT_FALSE(runAndCheck(text.substr(0, start + size), start, size, 47))
                << "size " << size << " at " << start;
        }
    }
}

// A carriage return anywhere in the line is reported, whatever the block.
TEST_P(RotateKernelTest, FindsACarriageReturnAtEveryPlace) {
    for (const std::size_t size :
         std::initializer_list<std::size_t>{1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 130, 511}) {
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

INSTANTIATE_TEST_SUITE_P(Kernels, RotateKernelTest, ::testing::ValuesIn(availableRotateKernels()),
                         [](const auto& test) { return std::string(test.param.name); });

// What a sweep must give, straight from the rules: each whole line with
// every carriage return dropped, rotated for its length, and CR LF; no line
// started once `limit` bytes are written.
SweepResult modelSweep(std::string_view in, std::size_t limit, std::int32_t game, bool decrypt,
                       std::string& out) {
    std::size_t taken = 0;
    while (out.size() < limit) {
        const std::size_t lineFeed = in.find('\n', taken);
        if (lineFeed == std::string_view::npos) break;
        std::string line;
        for (char c : in.substr(taken, lineFeed - taken)) {
            if (c != '\r') line += c;
        }
        const std::int32_t shift = gameShift(game, lineKey(line.size()));
        for (char c : line) out += decrypt ? decodeChar(c, shift) : encodeChar(c, shift);
        out += "\r\n";
        taken = lineFeed + 1;
    }
    return {taken, out.size()};
}

struct SweepCase {
    const char* name;
    std::string text;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

std::string printable(std::mt19937& random, std::size_t length) {
    std::string text(length, ' ');
    for (char& c : text) c = static_cast<char>(32 + random() % 95);
    return text;
}

std::vector<SweepCase> sweepCases() {
    std::mt19937 random(64);
    std::vector<SweepCase> cases;
    std::string text;
    // Lengths on both sides of the 64-byte block, the scan's 4096-byte step
    // and the rotation table's 1024 lengths, ended either way.
    for (const std::size_t length :
         std::initializer_list<std::size_t>{0,    1,    62,   63,   64,  65,   127,  128,
                                            129,  95,   96,   190,  510, 1023, 1024, 1025,
                                            4095, 4096, 4097, 9000, 3,   0,    0}) {
        text += printable(random, length) + (length % 2 ? "\n" : "\r\n");
    }
    cases.push_back({"AcrossBlocksAndSteps", text});
    // All in CR LF, as the usual file: short lines many to a block, and
    // long ones across blocks, steps and the table's lengths.
    text.clear();
    for (int line = 0; line < 200; ++line) {
        const std::size_t length = line % 50 == 7 ? 1000 + random() % 5000 : random() % 130;
        text += printable(random, line % 3 == 0 ? length % 3 : length) + "\r\n";
    }
    cases.push_back({"CrLfLines", text});
    text.clear();
    for (int line = 0; line < 300; ++line) {
        text += printable(random, random() % 4) + (line % 3 ? "\n" : "\r\n");
    }
    cases.push_back({"ManyLinesABlock", text});
    cases.push_back({"EmptyLines", "\n\n\r\n\n\r\n\r\n\n"});
    // One carriage return at each place of a line of 70, and some together.
    text.clear();
    for (std::size_t at = 0; at <= 70; ++at) {
        std::string line = printable(random, 70);
        line.insert(at, 1, '\r');
        text += line + "\n";
    }
    text += "\r\r\n\r\nab\r\r\ncd\r\r\r\n\r" + printable(random, 200) + "\r\n";
    cases.push_back({"CarriageReturnAtEveryPlace", text});
    // Long lines whose carriage returns lie steps of the scan before their
    // line feeds.
    text = printable(random, 6000);
    text[10] = '\r';
    text += '\n';
    text += printable(random, 5000);
    text += "\r\n";
    text[4095] = text[8191] = '\r';
    cases.push_back({"CarriageReturnsFarFromTheLineEnd", text});
    // Tabs, control bytes, Ctrl-Z, DEL and bytes above 126, lines of them.
    text.clear();
    for (int code = 0; code < 256; ++code) {
        if (code != '\n' && code != '\r') text += static_cast<char>(code);
        if (code % 50 == 49) text += "\r\n";
    }
    text += "\t\x1a\n\x1a";
    cases.push_back({"BytesOutsideTheAlphabet", text});
    cases.push_back({"NoLineFeed", printable(random, 300) + "\r"});
    // Steps of the scan all in CR LF, which a kernel may rotate whole,
    // between steps that are not: a CR LF cut by the step's end, a stray
    // carriage return as a step's last byte, a bare line feed, and a stray
    // carriage return in a line that started steps before.
    auto crLfUpTo = [&](std::string& into, std::size_t size) {
        while (into.size() + 2 < size) {
            const std::size_t room = size - into.size() - 2;
            into += printable(random, std::min<std::size_t>(room, random() % 200)) + "\r\n";
        }
    };
    text.clear();
    crLfUpTo(text, 4095);
    text.resize(4095, 'x');
    text += "\r\n";  // the CR ends the first step, its LF starts the second
    crLfUpTo(text, 8191);
    text.resize(8191, 'y');
    text += "\rz\r\n";  // a stray CR as the second step's last byte
    crLfUpTo(text, 12000);
    text += printable(random, 90) + "\n";  // a bare line feed
    crLfUpTo(text, 16384);
    text += printable(random, 5000) + "\r" + printable(random, 3000) + "\r\n";
    crLfUpTo(text, 26000);
    cases.push_back({"WholeStepsBetweenOthers", text});
    // Steps all in CR LF with lines so short that blocks hold from one to
    // 32 line feeds: every count of lines to a block, each line's rotation
    // found among many; a CR LF across each block's end.
    text.clear();
    for (int line = 0; text.size() < 3 * 4096 + 500; ++line) {
        const std::size_t length = line % 400 < 200 ? random() % 7 : line % 400 < 300 ? 0 : 62;
        text += printable(random, length) + "\r\n";
    }
    cases.push_back({"ManyCrLfLinesABlock", text});
    return cases;
}

class SweepKernelTest : public ::testing::TestWithParam<std::tuple<SweepKernel, SweepCase>> {};

// A kernel on every cut of the case's text, as the pass's buffer cuts it,
// from starts that put the blocks anywhere, against the model.
TEST_P(SweepKernelTest, AgreesWithTheRules) {
    const SweepKernel& kernel = std::get<0>(GetParam());
    const std::string& text = std::get<1>(GetParam()).text;
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= text.size(); size += size < 300 ? 1 : 97) {
        sizes.push_back(size);
    }
    sizes.push_back(text.size());
    struct Pass {
        std::int32_t game;
        bool decrypt;
    };
    for (const Pass pass : {Pass{kMorvaleII, false}, Pass{kJessamar, true}}) {
        const LineRotations rotations([&](std::int32_t key) {
            const std::int32_t shift = gameShift(pass.game, key);
            return static_cast<unsigned char>(pass.decrypt ? kAlphabetSize - shift : shift);
        });
        for (const std::size_t start : std::initializer_list<std::size_t>{0, 1, 63}) {
            for (std::size_t size : sizes) {
                for (std::size_t limit :
                     {std::size_t{1}, std::size_t{100}, std::size_t{9000}, size + 1}) {
                    // Exactly the room promised, so that a sanitizer sees any
                    // step past it.
                    std::vector<char> in(start + size + kRotateSlack, '\r');
                    std::copy_n(text.begin(), size, in.begin() + std::ptrdiff_t(start));
                    const std::vector<char> before = in;
                    std::vector<char> out(limit + size + 1 + kRotateSlack);
                    const SweepResult got =
                        kernel.sweep(in.data() + start, size, out.data(), limit, rotations);
                    std::string expected;
                    const SweepResult want = modelSweep(std::string_view(text).substr(0, size),
                                                        limit, pass.game, pass.decrypt, expected);
                    const auto where = [&] {
                        return "size " + std::to_string(size) + " start " + std::to_string(start) +
                               " limit " + std::to_string(limit);
                    };
                    ASSERT_EQ(in, before) << where();
                    ASSERT_EQ(got.consumed, want.consumed) << where();
                    ASSERT_EQ(got.produced, want.produced) << where();
                    ASSERT_EQ(std::string(out.data(), got.produced), expected) << where();
                }
            }
        }
    }
}

// A kernel reads and writes nothing outside the room that it is promised:
// its input and output laid against pages that cannot be read or written,
// before and after, so that one byte outside faults. The input is CR LF
// lines (the whole-step path) and bare line feeds, from one byte to a few
// steps, cut at every place of a block.
class GuardedPages {
public:
    explicit GuardedPages(std::size_t size) : pages_((size + kPage - 1) / kPage * kPage) {
        const std::size_t all = pages_ + 2 * kPage;
#ifdef _WIN32
        base_ = static_cast<char*>(
            ::VirtualAlloc(nullptr, all, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ == nullptr || !::VirtualProtect(base_, kPage, PAGE_NOACCESS, &old) ||
            !::VirtualProtect(base_ + kPage + pages_, kPage, PAGE_NOACCESS, &old)) {
            throw std::runtime_error("VirtualAlloc or VirtualProtect failed");
        }
#else
        void* pages =
            ::mmap(nullptr, all, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<char*>(pages);
        if (::mprotect(base_, kPage, PROT_NONE) != 0 ||
            ::mprotect(base_ + kPage + pages_, kPage, PROT_NONE) != 0) {
            throw std::runtime_error("mprotect failed");
        }
#endif
    }
    ~GuardedPages() {
#ifdef _WIN32
        ::VirtualFree(base_, 0, MEM_RELEASE);
#else
        ::munmap(base_, pages_ + 2 * kPage);
#endif
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;
    char* first() { return base_ + kPage; }                           // a guard page before
    char* last(std::size_t size) { return first() + pages_ - size; }  // and after

private:
    static constexpr std::size_t kPage = 4096;
    std::size_t pages_;
    char* base_ = nullptr;
};

TEST(SweepKernelRoom, ReadsAndWritesNothingPastItsRoom) {
    std::mt19937 random(7);
    std::string crLf;
    std::string bare;
    while (crLf.size() < 9000) crLf += printable(random, random() % 90) + "\r\n";
    while (bare.size() < 9000) bare += printable(random, random() % 90) + "\n";
    const LineRotations rotations(
        [](std::int32_t key) { return static_cast<unsigned char>(gameShift(kMorvaleII, key)); });
    for (const SweepKernel& kernel : availableSweepKernels()) {
        for (const std::string* text : {&crLf, &bare}) {
            for (std::size_t size = 1; size <= text->size(); size += size < 200 ? 1 : 61) {
                const std::size_t limit = size + 1;
                std::string expected;
                const SweepResult want = modelSweep(std::string_view(*text).substr(0, size), limit,
                                                    kMorvaleII, false, expected);
                GuardedPages in(size + kRotateSlack);
                GuardedPages out(limit + size + 1 + kRotateSlack);
                // The input starts just after a guard page, then ends (with
                // its slack) just before one; the output likewise.
                for (const bool atStart : {true, false}) {
                    char* input = atStart ? in.first() : in.last(size + kRotateSlack);
                    char* output =
                        atStart ? out.first() : out.last(limit + size + 1 + kRotateSlack);
                    std::fill_n(input, size + kRotateSlack, '\r');
                    std::copy_n(text->begin(), size, input);
                    const SweepResult got = kernel.sweep(input, size, output, limit, rotations);
                    ASSERT_EQ(got.consumed, want.consumed) << kernel.name << " size " << size;
                    ASSERT_EQ(std::string(output, got.produced), expected)
                        << kernel.name << " size " << size;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SweepKernelTest,
                         ::testing::Combine(::testing::ValuesIn(availableSweepKernels()),
                                            ::testing::ValuesIn(sweepCases())),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::get<1>(test.param).name;
                         });

// The table gives every length the rotation of its key.
TEST(LineRotations, EachLengthGetsTheRotationOfItsKey) {
    const LineRotations rotations([](std::int32_t key) { return static_cast<unsigned char>(key); });
    for (std::size_t length = 0; length < 5000; ++length) {
        ASSERT_EQ(rotations.of(length), lineKey(length)) << length;
    }
    EXPECT_EQ(rotations.of(std::size_t{95} * 1000003 + 7), 7);
}

}  // namespace
}  // namespace tessolin
