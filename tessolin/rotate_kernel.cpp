#include "rotate_kernel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tessolin {

namespace {

// Byte vectors through the compiler's vector extensions: plain operators on
// them become the processor's vector instructions, whatever it is.
using Bytes16 [[gnu::vector_size(16)]] = unsigned char;
using SignedBytes16 [[gnu::vector_size(16)]] = signed char;
using Bytes32 [[gnu::vector_size(32)]] = unsigned char;
using SignedBytes32 [[gnu::vector_size(32)]] = signed char;

// One block. A printable byte (32 to 126, a positive signed byte above 31
// and below 127) goes up by `up`, and by 95 less when c + up passes 126; as
// c + up is 32..221 then, c + up - 127 as a signed byte is -95..94 and its
// sign tells the two apart. Other bytes stay as they are. Adds the block's
// carriage returns, of the lanes in `lanes`, to `carriageReturns`. (Vectors
// go by reference: the wide ones have no calling convention without AVX.)
template <typename Bytes, typename SignedBytes>
[[gnu::always_inline]] inline void rotateBlock(const char* in, char* out, const Bytes& up,
                                               Bytes& carriageReturns, const Bytes& lanes) {
    Bytes c;
    std::memcpy(&c, in, sizeof c);
    const SignedBytes code = reinterpret_cast<SignedBytes>(c);
    const Bytes printable = reinterpret_cast<Bytes>((code > 31) & (code < 127));
    const Bytes wraps = reinterpret_cast<Bytes>(reinterpret_cast<SignedBytes>(c + up - 127) > -1);
    const Bytes rotated = c + (printable & (up - (wraps & 95)));
    std::memcpy(out, &rotated, sizeof rotated);
    carriageReturns |= reinterpret_cast<Bytes>(c == '\r') & lanes;
}

// The whole line; its carriage returns as a mask in `carriageReturns`,
// which the caller tests with the instructions its processor has.
template <typename Bytes, typename SignedBytes>
[[gnu::always_inline]] inline void rotateAll(const char* in, std::size_t size, char* out,
                                             unsigned char up, Bytes& carriageReturns) {
    constexpr std::size_t kWidth = sizeof(Bytes);
    static_assert(kWidth <= kRotateSlack);
    const Bytes shift = Bytes{} + up;
    const Bytes all = Bytes{} + 0xff;
    std::size_t done = 0;
    for (; done + kWidth <= size; done += kWidth) {
        rotateBlock<Bytes, SignedBytes>(in + done, out + done, shift, carriageReturns, all);
    }
    if (done < size) {
        // The last, partial block: its bytes past the line (often the line's
        // own CR LF) are rotated into the spare room and not looked at.
        Bytes lane;
        for (std::size_t i = 0; i < kWidth; ++i) lane[i] = static_cast<unsigned char>(i);
        const Bytes inLine =
            reinterpret_cast<Bytes>(lane < static_cast<unsigned char>(size - done));
        rotateBlock<Bytes, SignedBytes>(in + done, out + done, shift, carriageReturns, inLine);
    }
}

bool rotate16(const char* in, std::size_t size, char* out, unsigned char up) {
    Bytes16 carriageReturns{};
    rotateAll<Bytes16, SignedBytes16>(in, size, out, up, carriageReturns);
#if defined(__x86_64__) || defined(__i386__)
    // One instruction instead of a round trip through memory.
    return _mm_movemask_epi8(reinterpret_cast<__m128i>(carriageReturns)) != 0;
#else
    std::uint64_t words[2];
    std::memcpy(words, &carriageReturns, sizeof words);
    return (words[0] | words[1]) != 0;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// The wide kernel, measured: about a sixth less of the pass's own processor
// time than the 16-byte one on 200 MB of lines in memory.
[[gnu::target("avx2")]] bool rotate32(const char* in, std::size_t size, char* out,
                                      unsigned char up) {
    Bytes32 carriageReturns{};
    rotateAll<Bytes32, SignedBytes32>(in, size, out, up, carriageReturns);
    const __m256i mask = reinterpret_cast<__m256i>(carriageReturns);
    return _mm256_testz_si256(mask, mask) == 0;
}

bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

// The wide sweeps use 64-bit masks: they are built for x86-64 alone.
#if defined(__x86_64__)
// They also count and find bits with the instructions made for it.
bool hasBitInstructions() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

bool hasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

// The byte permutes and the bit counts of bytes and qwords of the later
// AVX-512 processors, which come together.
bool hasAvx512Vbmi() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bitalg") &&
           __builtin_cpu_supports("avx512vpopcntdq");
}
#endif

constexpr std::string_view kLineEnd = "\r\n";

// The reference sweep: the rules byte by byte, plainly.
SweepResult sweepPlain(const char* in, std::size_t size, char* out, std::size_t limit,
                       const LineRotations& rotations) {
    std::size_t taken = 0;
    std::size_t written = 0;
    while (written < limit) {
        const void* found = std::memchr(in + taken, '\n', size - taken);
        if (found == nullptr) break;
        const auto lineFeed = static_cast<std::size_t>(static_cast<const char*>(found) - in);
        std::size_t length = 0;
        for (std::size_t i = taken; i < lineFeed; ++i) {
            if (in[i] != '\r') out[written + length++] = in[i];
        }
        const unsigned char up = rotations.of(length);
        for (std::size_t i = 0; i < length; ++i) {
            out[written + i] = encodeChar(out[written + i], up);
        }
        std::memcpy(out + written + length, kLineEnd.data(), kLineEnd.size());
        written += length + kLineEnd.size();
        taken = lineFeed + 1;
    }
    return {taken, written};
}

#if defined(__x86_64__)
// Both wide sweeps go over a step of the input at a time: a scan of 64
// bytes after 64 into bit masks of the line feeds, and of the carriage
// returns that no line feed follows, lists where the step's lines end; then
// each of those lines goes straight from the input to the output, rotated,
// its carriage return before the line feed left off. The two loops apart
// keep the scan's branches few. A carriage return elsewhere is rare: in a
// step that may hold one, each line is looked through for one, and such a
// line is gathered without its carriage returns and rotated where it lands.

// The instructions each of them is built for.
#define TESSOLIN_AVX2_SWEEP "avx2,bmi,bmi2,popcnt"
#define TESSOLIN_AVX512_SWEEP "avx512f,avx512bw,bmi,bmi2,popcnt"
#define TESSOLIN_AVX512_VBMI_SWEEP \
    "avx512f,avx512bw,avx512vbmi,avx512bitalg,avx512vpopcntdq,bmi,bmi2,popcnt"

// A line with carriage returns inside, to out with CR LF; the bytes written.
template <typename Lines>
inline std::size_t gatherLine(const char* in, std::size_t size, char* out,
                              const LineRotations& rotations) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (in[i] != '\r') out[length++] = in[i];
    }
    Lines::rotate(out, length, out, rotations.of(length));
    std::memcpy(out + length, kLineEnd.data(), kLineEnd.size());
    return length + kLineEnd.size();
}

constexpr std::size_t kStep = 4096;
// The line ends of a step, with room for a whole vector of them written
// after the last.
constexpr std::size_t kStepEnds = kStep + 64;

// Puts the offsets of the line feeds in `lineFeeds`, the mask of the block
// at `at`, in `ends`; returns how many. Two offsets are written whatever
// the mask holds, so that the usual block, with none or one, takes no
// branch; the count tells.
inline std::size_t putLineFeeds(std::uint16_t* ends, std::size_t at, std::uint64_t lineFeeds) {
    const auto found = static_cast<std::size_t>(__builtin_popcountll(lineFeeds));
    const std::uint64_t end = std::uint64_t{1} << 63;
    ends[0] =
        static_cast<std::uint16_t>(at + static_cast<std::size_t>(__builtin_ctzll(lineFeeds | end)));
    lineFeeds &= lineFeeds - 1;
    ends[1] =
        static_cast<std::uint16_t>(at + static_cast<std::size_t>(__builtin_ctzll(lineFeeds | end)));
    if (found > 2) [[unlikely]] {
        lineFeeds &= lineFeeds - 1;
        for (std::size_t i = 2; lineFeeds != 0; lineFeeds &= lineFeeds - 1) {
            ends[i++] = static_cast<std::uint16_t>(
                at + static_cast<std::size_t>(__builtin_ctzll(lineFeeds)));
        }
    }
    return found;
}

// The step's line feeds, as offsets in `ends`; returns how many, and sets
// `strays` when a carriage return in the step may be no line's last byte.
template <typename Lines>
inline std::size_t scanLineFeeds(const char* in, std::size_t size, std::uint16_t* ends,
                                 bool& strays) {
    std::size_t count = 0;
    std::uint64_t crNotBeforeLf = 0;
    for (std::size_t at = 0; at < size; at += 64) {
        count +=
            putLineFeeds(ends + count, at, Lines::lineFeeds(in + at, size - at, crNotBeforeLf));
    }
    strays = crNotBeforeLf != 0;
    return count;
}

// The same, where the kernel rotates whole steps with a scan of its own,
// which also sets `bare` when a line feed of the step has no carriage
// return before it (`crBefore`: the byte before the step is one). After a
// step that was not whole and had fewer lines than blocks, the next is
// likely the same: a kernel may scan it with a scan made for those
// (`usual` false).
template <typename Lines>
inline std::size_t scanStep(const char* in, std::size_t size, std::uint16_t* ends, bool& strays,
                            bool& bare, bool crBefore, bool usual) {
    if constexpr (Lines::kWholeSteps) {
        if (!usual) return Lines::scanMixed(in, size, ends, strays, bare, crBefore);
        return Lines::scan(in, size, ends, strays, bare, crBefore);
    } else {
        return scanLineFeeds<Lines>(in, size, ends, strays);
    }
}

// The usual step, every line of it in CR LF and no other carriage return:
// each output line is its input line rotated, CR LF and all (neither is in
// the alphabet), byte for byte in the same place. So the lines that start
// before `limit` go over in one run of blocks, each byte rotated by the
// rotation of its line, with no branch on a line's length. Returns the
// lines taken: `count` of the step's line feeds at ends[], or fewer where
// the limit comes first.
template <typename Lines>
inline std::size_t rotateStep(const char* in, std::size_t taken, std::size_t at,
                              const std::uint16_t* ends, std::size_t count, char* out,
                              std::size_t room, const LineRotations& rotations) {
    // Line k > 0 starts after the line feed at ends[k - 1]; it is started
    // when fewer than `room` bytes are written before it.
    std::size_t lines = count;
    while (lines > 1 && at + ends[lines - 2] + 1 - taken >= room) --lines;
    // One rotation for each line, and a block's worth past the last for the
    // bytes that the last block reads beyond it.
    unsigned char up[kStep + kRotateSlack];
    std::size_t start = taken;
    for (std::size_t k = 0; k < lines; ++k) {
        const std::size_t lineFeed = at + ends[k];
        up[k] = rotations.of(lineFeed - 1 - start);
        start = lineFeed + 1;
    }
    std::memset(up + lines, 0, kRotateSlack);
    Lines::rotateLines(in + taken, start - taken, out, up);
    return lines;
}

template <typename Lines>
inline SweepResult sweepSteps(const char* in, std::size_t size, char* out, std::size_t limit,
                              const LineRotations& rotations) {
    std::uint16_t ends[kStepEnds];
    std::size_t taken = 0;  // the current line starts here
    std::size_t written = 0;
    bool pending = false;  // the current line may hold a stray carriage return
    bool usual = true;     // the step before went over whole, or had many lines
    for (std::size_t at = 0; at < size; at += kStep) {
        bool strays;
        bool bare = true;
        const std::size_t count = scanStep<Lines>(in + at, std::min(kStep, size - at), ends, strays,
                                                  bare, at > 0 && in[at - 1] == '\r', usual);
        const bool whole = count > 0 && !strays && !bare && !pending;
        usual = whole || count > kStep / 64;
        if constexpr (Lines::kWholeSteps) {
            if (whole) {
                if (written >= limit) return {taken, written};
                const std::size_t lines =
                    rotateStep<Lines>(in, taken, at, ends, count, out + written, limit - written,
                                      rotations);
                const std::size_t next = at + ends[lines - 1] + 1;
                written += next - taken;
                taken = next;
                if (lines < count) return {taken, written};
                continue;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (written >= limit) return {taken, written};
            const std::size_t lineFeed = at + ends[i];
            // A carriage return before the line feed is left off (an empty
            // line looks at its own line feed).
            const std::size_t length =
                lineFeed - taken - (in[lineFeed - (lineFeed > taken)] == '\r');
            if ((strays || (i == 0 && pending)) && std::memchr(in + taken, '\r', length) != nullptr)
                [[unlikely]] {
                written +=
                    gatherLine<Lines>(in + taken, lineFeed - taken, out + written, rotations);
            } else {
                Lines::rotate(in + taken, length, out + written, rotations.of(length));
                std::memcpy(out + written + length, kLineEnd.data(), kLineEnd.size());
                written += length + kLineEnd.size();
            }
            taken = lineFeed + 1;
        }
        pending = strays || (count == 0 && pending);
    }
    return {taken, written};
}

// The bytes of the 64 at `block` (none from `left` on) that are line feeds,
// as a mask; adds to `crNotBeforeLf` the carriage returns that no line feed
// follows (or the byte after `left`, which may be any).
struct Avx2Lines {
    static constexpr bool kWholeSteps = false;

    [[gnu::target(TESSOLIN_AVX2_SWEEP)]] static std::uint64_t lineFeeds(
        const char* block, std::size_t left, std::uint64_t& crNotBeforeLf) {
        const __m256i lf = _mm256_set1_epi8('\n');
        const __m256i cr = _mm256_set1_epi8('\r');
        std::uint64_t lineFeeds = 0;
        std::uint64_t strays = 0;
        for (std::size_t at = 0; at < 64; at += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
            const __m256i next =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at + 1));
            lineFeeds |= half(_mm256_cmpeq_epi8(bytes, lf)) << at;
            strays |=
                half(_mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(bytes, cr)))
                << at;
        }
        const std::uint64_t valid =
            _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(std::min<std::size_t>(left, 64)));
        crNotBeforeLf |= strays & valid;
        return lineFeeds & valid;
    }

    [[gnu::target(TESSOLIN_AVX2_SWEEP)]] static std::uint64_t half(__m256i match) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(match));
    }

    // As rotateBlock does it; the carriage returns it notes are not wanted.
    [[gnu::target(TESSOLIN_AVX2_SWEEP)]] static void rotate(const char* in, std::size_t length,
                                                            char* out, unsigned char up) {
        const Bytes32 shift = Bytes32{} + up;
        const Bytes32 all = Bytes32{} + 0xff;
        Bytes32 unused{};
        for (std::size_t done = 0; done < length; done += 32) {
            rotateBlock<Bytes32, SignedBytes32>(in + done, out + done, shift, unused, all);
        }
    }
};

struct Avx512Lines {
    static constexpr bool kWholeSteps = true;

    // The scan of a step (see scanStep), from the masks alone: a carriage
    // return must have a line feed in the lane after it, a line feed a
    // carriage return in the lane before it. Whole blocks take no masking;
    // the last one, short, is masked.
    [[gnu::target(TESSOLIN_AVX512_SWEEP)]] static std::size_t scan(const char* in, std::size_t size,
                                                                   std::uint16_t* ends,
                                                                   bool& strays, bool& bare,
                                                                   bool crBefore) {
        ScanState state{ends, 0, 0, 0, crBefore ? std::uint64_t{1} : 0};
        std::size_t at = 0;
        for (; at + 64 <= size; at += 64) scanBlock(in, at, ~std::uint64_t{0}, state);
        if (at < size) scanBlock(in, at, validLanes(size - at), state);
        // A carriage return as the step's last byte is in no line of the
        // step; the next step, told of it by `crBefore`, holds it against its
        // first byte.
        strays = state.crNotBeforeLf != 0;
        bare = state.bareLineFeeds != 0;
        return state.count;
    }

    // A step after one that was not whole: the same scan.
    [[gnu::target(TESSOLIN_AVX512_SWEEP)]] static std::size_t scanMixed(const char* in,
                                                                        std::size_t size,
                                                                        std::uint16_t* ends,
                                                                        bool& strays, bool& bare,
                                                                        bool crBefore) {
        return scan(in, size, ends, strays, bare, crBefore);
    }

    struct ScanState {
        std::uint16_t* ends;
        std::size_t count;
        std::uint64_t crNotBeforeLf;
        std::uint64_t bareLineFeeds;
        std::uint64_t crCarry;  // the byte before the block is a carriage return
    };

    // The block at in + at, its lanes in `valid`.
    [[gnu::target(TESSOLIN_AVX512_SWEEP), gnu::always_inline]] static inline void scanBlock(
        const char* in, std::size_t at, std::uint64_t valid, ScanState& state) {
        const __m512i bytes = _mm512_loadu_si512(in + at);
        const __mmask64 lanes = _cvtu64_mask64(valid);
        const std::uint64_t crs =
            _cvtmask64_u64(_mm512_mask_cmpeq_epi8_mask(lanes, bytes, _mm512_set1_epi8('\r')));
        const std::uint64_t lineFeeds =
            _cvtmask64_u64(_mm512_mask_cmpeq_epi8_mask(lanes, bytes, _mm512_set1_epi8('\n')));
        const std::uint64_t afterCr = (crs << 1) | state.crCarry;
        state.crNotBeforeLf |= afterCr & valid & ~lineFeeds;
        state.bareLineFeeds |= lineFeeds & ~afterCr;
        state.crCarry = crs >> 63;
        state.count += putLineFeeds(state.ends + state.count, at, lineFeeds);
    }

    [[gnu::target(TESSOLIN_AVX512_SWEEP)]] static std::uint64_t validLanes(std::size_t left) {
        return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(std::min<std::size_t>(left, 64)));
    }

    // One block, each byte rotated up by its lane of `up`: a printable byte
    // (c - 32 below 95) goes up, and back by 95 past 126.
    [[gnu::target(TESSOLIN_AVX512_SWEEP)]] static __m512i rotated(__m512i c, __m512i up) {
        const __mmask64 printable =
            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(c, _mm512_set1_epi8(32)), _mm512_set1_epi8(95));
        const __m512i raised = _mm512_mask_add_epi8(c, printable, c, up);
        const __mmask64 wraps =
            _mm512_mask_cmpgt_epu8_mask(printable, raised, _mm512_set1_epi8(126));
        return _mm512_mask_sub_epi8(raised, wraps, raised, _mm512_set1_epi8(95));
    }

    // in[0, size), whole lines, to out: the bytes of line k, its line feed
    // the last, rotated up by up[k]. up[] has one more entry than lines.
    [[gnu::target(TESSOLIN_AVX512_SWEEP)]] static void rotateLines(const char* in, std::size_t size,
                                                                   char* out,
                                                                   const unsigned char* up) {
        LinesState state{0, _mm512_set1_epi8(static_cast<char>(up[0]))};
        std::size_t done = 0;
        for (; done + 64 <= size; done += 64) {
            rotateLinesBlock(in + done, out + done, ~std::uint64_t{0}, up, state);
        }
        if (done < size)
            rotateLinesBlock(in + done, out + done, validLanes(size - done), up, state);
    }

    struct LinesState {
        std::size_t line;  // the line of the block's first byte
        __m512i shift;     // its rotation in every lane
    };

    // One block of rotateLines; its line feeds from `valid` on are not
    // counted.
    [[gnu::target(TESSOLIN_AVX512_SWEEP), gnu::always_inline]] static inline void rotateLinesBlock(
        const char* in, char* out, std::uint64_t valid, const unsigned char* up,
        LinesState& state) {
        const __m512i c = _mm512_loadu_si512(in);
        std::uint64_t lineFeeds = _cvtmask64_u64(
            _mm512_mask_cmpeq_epi8_mask(_cvtu64_mask64(valid), c, _mm512_set1_epi8('\n')));
        // The lanes after a line feed take the next line's rotation; a block
        // with none or one, the usual, takes no branch.
        __m512i lanes = state.shift;
        if (_mm_popcnt_u64(lineFeeds) > 1) [[unlikely]] {
            for (; lineFeeds != 0; lineFeeds = _blsr_u64(lineFeeds)) {
                state.shift = _mm512_set1_epi8(static_cast<char>(up[++state.line]));
                lanes = _mm512_mask_mov_epi8(lanes, _cvtu64_mask64(~_blsmsk_u64(lineFeeds)),
                                             state.shift);
            }
        } else {
            // ~blsmsk: the lanes after the line feed; none without one.
            state.line += static_cast<std::size_t>(_mm_popcnt_u64(lineFeeds));
            state.shift = _mm512_set1_epi8(static_cast<char>(up[state.line]));
            lanes =
                _mm512_mask_mov_epi8(lanes, _cvtu64_mask64(~_blsmsk_u64(lineFeeds)), state.shift);
        }
        _mm512_storeu_si512(out, rotated(c, lanes));
    }

    [[gnu::target(TESSOLIN_AVX512_SWEEP)]] static void rotate(const char* in, std::size_t length,
                                                              char* out, unsigned char up) {
        const __m512i shift = _mm512_set1_epi8(static_cast<char>(up));
        for (std::size_t done = 0; done < length; done += 64) {
            _mm512_storeu_si512(out + done, rotated(_mm512_loadu_si512(in + done), shift));
        }
    }
};

// The same sweep for the processors with AVX-512's byte permutes and bit
// counts. The scan checks the carriage returns against the bytes before
// each block in mask registers, and the rotation gives every byte the
// rotation of its line with no branch on the number of lines in a block,
// by shuffles within 128-bit lanes. Measured on the machine it was written
// on, a block in the first-level cache: the checks in general registers
// cost the scan two thirds again, compressing the line ends more than all
// its other work, and two permutes across the block in place of shuffles
// cost the rotation as much again. A step after one that was not whole
// (lines ended by bare line feeds, say) and had fewer lines than blocks
// takes the plain AVX-512 scan, which was measured the faster for those.
struct Avx512VbmiLines : Avx512Lines {
    [[gnu::target(TESSOLIN_AVX512_VBMI_SWEEP)]] static std::size_t scan(const char* in,
                                                                        std::size_t size,
                                                                        std::uint16_t* ends,
                                                                        bool& strays, bool& bare,
                                                                        bool crBefore) {
        VbmiScan state{ends, 0, 0, 0, 0};
        // Lane j of the carriage returns before is the byte before lane j.
        // The step's first byte has none here (the byte before the sweep's
        // input may not be there to read): crBefore stands for it.
        const __mmask64 first = _cvtu64_mask64(validLanes(size));
        __mmask64 crs =
            _mm512_mask_cmpeq_epi8_mask(first,
                                        _mm512_maskz_loadu_epi8(_cvtu64_mask64(~std::uint64_t{1}),
                                                                in - 1),
                                        _mm512_set1_epi8('\r'));
        if (crBefore) crs = _kor_mask64(crs, _cvtu64_mask64(1));
        scanBlock(in, first, crs, state);
        std::size_t at = 64;
        for (; at + 64 <= size; at += 64) {
            const __mmask64 all = _cvtu64_mask64(~std::uint64_t{0});
            scanBlock(in + at, all,
                      _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(in + at - 1),
                                             _mm512_set1_epi8('\r')),
                      state);
        }
        if (at < size) {
            const __mmask64 valid = _cvtu64_mask64(validLanes(size - at));
            scanBlock(in + at, valid,
                      _mm512_mask_cmpeq_epi8_mask(valid, _mm512_loadu_si512(in + at - 1),
                                                  _mm512_set1_epi8('\r')),
                      state);
        }
        strays = _cvtmask64_u64(state.crNotBeforeLf) != 0;
        bare = _cvtmask64_u64(state.bareLineFeeds) != 0;
        return state.count;
    }

    struct VbmiScan {
        std::uint16_t* ends;
        std::size_t count;
        __mmask64 crNotBeforeLf;
        __mmask64 bareLineFeeds;
        std::uint64_t at;  // the block's offset in each of four 16-bit lanes
    };

    // One block of the scan, its lanes in `valid`; `crBefore` has the lanes
    // whose byte before is a carriage return. Four offsets are written
    // whatever the mask holds, so that the usual block, with four at most
    // (short lines seldom put more in one), takes no branch: the count
    // tells. They are put together in one word and stored at once.
    [[gnu::target(TESSOLIN_AVX512_VBMI_SWEEP), gnu::always_inline]] static inline void scanBlock(
        const char* block, __mmask64 valid, __mmask64 crBefore, VbmiScan& state) {
        const __mmask64 lineFeedMask =
            _mm512_mask_cmpeq_epi8_mask(valid, _mm512_loadu_si512(block), _mm512_set1_epi8('\n'));
        state.crNotBeforeLf =
            _kor_mask64(state.crNotBeforeLf, _kandn_mask64(lineFeedMask, crBefore));
        state.bareLineFeeds =
            _kor_mask64(state.bareLineFeeds, _kandn_mask64(crBefore, lineFeedMask));
        std::uint64_t lineFeeds = _cvtmask64_u64(lineFeedMask);
        const auto found = static_cast<std::size_t>(_mm_popcnt_u64(lineFeeds));
        const std::uint64_t end = std::uint64_t{1} << 63;
        std::uint64_t four = 0;
        for (unsigned i = 0; i < 64; i += 16) {
            four |= _tzcnt_u64(lineFeeds | end) << i;
            lineFeeds = _blsr_u64(lineFeeds);
        }
        four += state.at;
        std::memcpy(state.ends + state.count, &four, sizeof four);
        if (found > 4) [[unlikely]] {
            const auto at = static_cast<std::uint16_t>(state.at);
            for (std::size_t i = 4; lineFeeds != 0; lineFeeds = _blsr_u64(lineFeeds)) {
                state.ends[state.count + i++] =
                    static_cast<std::uint16_t>(at + _tzcnt_u64(lineFeeds));
            }
        }
        state.count += found;
        state.at += std::uint64_t{64} * 0x0001000100010001;
    }

    // For each lane of a block whose line feeds are `lineFeeds`, how many of
    // them lie before it: those of the whole bytes of the mask below the
    // lane's byte, counted a qword at a time, and those of its own byte
    // below it. Each qword of `mask` holds the whole mask, so that the
    // shuffles within 128-bit lanes reach every byte of it.
    [[gnu::target(TESSOLIN_AVX512_VBMI_SWEEP)]] static __m512i lineOfLane(std::uint64_t lineFeeds) {
        const __m512i mask = _mm512_set1_epi64(static_cast<long long>(lineFeeds));
        const __m512i belowQword =
            _mm512_set_epi64(0x00ffffffffffffff, 0x0000ffffffffffff, 0x000000ffffffffff,
                             0x00000000ffffffff, 0x0000000000ffffff, 0x000000000000ffff,
                             0x00000000000000ff, 0);
        const __m512i wholeBytes = _mm512_popcnt_epi64(_mm512_and_si512(mask, belowQword));
        // Lane j: byte j / 8 of the mask; the low byte of its own qword.
        const __m512i byteOfLane =
            _mm512_set_epi64(0x0707070707070707, 0x0606060606060606, 0x0505050505050505,
                             0x0404040404040404, 0x0303030303030303, 0x0202020202020202,
                             0x0101010101010101, 0);
        const __m512i lowOfQword = _mm512_set_epi64(0x0808080808080808, 0, 0x0808080808080808, 0,
                                                    0x0808080808080808, 0, 0x0808080808080808, 0);
        const __m512i belowBit = _mm512_set1_epi64(0x7f3f1f0f07030100);
        const __m512i ownByte =
            _mm512_popcnt_epi8(_mm512_and_si512(_mm512_shuffle_epi8(mask, byteOfLane), belowBit));
        return _mm512_add_epi8(_mm512_shuffle_epi8(wholeBytes, lowOfQword), ownByte);
    }

    // in[0, size), whole lines, to out: the bytes of line k, its line feed
    // the last, rotated up by up[k]. up[] has a block's worth of entries
    // after the last line's. A block of up to 16 lines (the usual) takes
    // their rotations by a shuffle of 16 of them; one of more, by a permute.
    [[gnu::target(TESSOLIN_AVX512_VBMI_SWEEP)]] static void rotateLines(const char* in,
                                                                        std::size_t size, char* out,
                                                                        const unsigned char* up) {
        std::size_t line = 0;  // the line of the block's first byte
        for (std::size_t done = 0; done < size; done += 64) {
            const __m512i c = _mm512_loadu_si512(in + done);
            const std::uint64_t lineFeeds =
                _cvtmask64_u64(_mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('\n')));
            const __m512i lines = lineOfLane(lineFeeds);
            const auto found = static_cast<std::size_t>(_mm_popcnt_u64(lineFeeds));
            __m512i shift;
            if (found < 16) [[likely]] {
                // (GCC 12's unmasked forms of the broadcast and the permute
                // start from an undefined vector, which its warnings take for
                // an uninitialised one: these choose every lane.)
                shift = _mm512_shuffle_epi8(
                    _mm512_maskz_broadcast_i32x4(
                        0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + line))),
                    lines);
            } else {
                const __m512i next = _mm512_loadu_si512(up + line);
                shift = _mm512_mask_permutexvar_epi8(next, _cvtu64_mask64(~std::uint64_t{0}), lines,
                                                     next);
            }
            _mm512_storeu_si512(out + done, rotated(c, shift));
            line += found;
        }
    }
};

[[gnu::target(TESSOLIN_AVX2_SWEEP), gnu::flatten]] SweepResult sweepAvx2(
    const char* in, std::size_t size, char* out, std::size_t limit,
    const LineRotations& rotations) {
    return sweepSteps<Avx2Lines>(in, size, out, limit, rotations);
}

[[gnu::target(TESSOLIN_AVX512_SWEEP), gnu::flatten]] SweepResult sweepAvx512(
    const char* in, std::size_t size, char* out, std::size_t limit,
    const LineRotations& rotations) {
    return sweepSteps<Avx512Lines>(in, size, out, limit, rotations);
}
[[gnu::target(TESSOLIN_AVX512_VBMI_SWEEP), gnu::flatten]] SweepResult sweepAvx512Vbmi(
    const char* in, std::size_t size, char* out, std::size_t limit,
    const LineRotations& rotations) {
    return sweepSteps<Avx512VbmiLines>(in, size, out, limit, rotations);
}
#undef TESSOLIN_AVX2_SWEEP
#undef TESSOLIN_AVX512_SWEEP
#undef TESSOLIN_AVX512_VBMI_SWEEP
#endif

}  // namespace

std::vector<RotateKernel> availableRotateKernels() {
    std::vector<RotateKernel> kernels = {{"Portable16", rotate16}};
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2()) kernels.push_back({"Avx2Wide32", rotate32});
#endif
    return kernels;
}

bool rotateBlocks(const char* in, std::size_t size, char* out, unsigned char up) {
    // Chosen once, on the first line.
    static const auto kernel = availableRotateKernels().back().rotate;
    return kernel(in, size, out, up);
}

std::vector<SweepKernel> availableSweepKernels() {
    std::vector<SweepKernel> kernels = {{"Plain", sweepPlain}};
#if defined(__x86_64__)
    if (hasAvx2() && hasBitInstructions()) {
        kernels.push_back({"Avx2", sweepAvx2});
        if (hasAvx512()) kernels.push_back({"Avx512", sweepAvx512});
        if (hasAvx512() && hasAvx512Vbmi()) kernels.push_back({"Avx512Vbmi", sweepAvx512Vbmi});
    }
#endif
    return kernels;
}

SweepResult sweepLines(const char* in, std::size_t size, char* out, std::size_t limit,
                       const LineRotations& rotations) {
    // Chosen once, on the first call.
    static const SweepFunction kernel = availableSweepKernels().back().sweep;
    return kernel(in, size, out, limit, rotations);
}

}  // namespace tessolin
