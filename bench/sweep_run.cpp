// The sweep kernels alone, without the system: each one over the same 16 MB
// of a file held in memory, cut into the pass's buffers, against two
// references of the same run over the same buffers: memcpy, and the flat
// rotation (every printable byte rotated by one amount, no lines: the floor
// for the bytes' work). Prints the median time of each over the rounds, in
// ms, and each sweep's over the flat rotation's. With KERNEL, only the sweep
// of that name runs beside the references (for counting instructions).
// Usage: sweep_run FILE [ROUNDS [KERNEL]]
#include "cipher_pass.h"
#include "line_cipher.h"
#include "rotate_flat.h"
#include "rotate_kernel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double medianOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The least time: on a machine that others load, the one nearest the work's
// own.
double leastOf(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sweep_run FILE [ROUNDS [KERNEL]]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    std::ifstream file(argv[1], std::ios::binary);
    std::string text(std::size_t{16} << 20, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.empty()) {
        std::fprintf(stderr, "sweep_run: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::size_t block = tessolin::kStreamBufferSize;
    const tessolin::LineRotations rotations([](std::int32_t key) {
        return static_cast<unsigned char>(tessolin::gameShift(tessolin::kMorvaleII, key));
    });
    std::vector<char> in(block + tessolin::kRotateSlack);
    std::vector<char> out(3 * block + tessolin::kRotateSlack);

    // One run over the text, a buffer at a time, the unfinished line carried
    // as the pass carries it.
    auto runOnce = [&](tessolin::SweepFunction sweep) {
        std::size_t carried = 0;
        std::size_t produced = 0;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t take = std::min(block - carried, text.size() - at);
            std::memcpy(in.data() + carried, text.data() + at, take);
            at += take;
            const std::size_t size = carried + take;
            std::size_t begin = 0;
            for (;;) {
                const tessolin::SweepResult swept =
                    sweep(in.data() + begin, size - begin, out.data(), block, rotations);
                begin += swept.consumed;
                produced += swept.produced;
                if (swept.produced < block) break;
            }
            carried = size - begin;
            if (carried == block) carried = 0;  // a line longer than a buffer: not timed
            std::memmove(in.data(), in.data() + begin, carried);
        }
        return produced;
    };
    auto copyOnce = [&] {
        for (std::size_t at = 0; at < text.size(); at += block) {
            const std::size_t take = std::min(block, text.size() - at);
            std::memcpy(in.data(), text.data() + at, take);
            std::memcpy(out.data(), in.data(), take);
        }
        return static_cast<std::size_t>(out[0]);
    };
    // As the sweeps, a buffer copied in and rotated out, all by one amount.
    auto rotateFlatOnce = [&] {
        for (std::size_t at = 0; at < text.size(); at += block) {
            const std::size_t take = std::min(block, text.size() - at);
            std::memcpy(in.data(), text.data() + at, take);
            bench::rotateFlat(in.data(), take, out.data(), 7);
        }
        return static_cast<std::size_t>(out[0]);
    };

    std::vector<tessolin::SweepKernel> kernels = tessolin::availableSweepKernels();
    if (argc > 3) {
        const std::string wanted = argv[3];
        std::erase_if(kernels, [&](const tessolin::SweepKernel& k) { return k.name != wanted; });
        if (kernels.empty()) {
            std::fprintf(stderr, "sweep_run: no sweep %s on this processor\n", argv[3]);
            return 2;
        }
    }
    const std::size_t copy = kernels.size();
    const std::size_t flat = copy + 1;
    std::vector<std::vector<double>> times(kernels.size() + 2);
    std::size_t check = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < times.size(); ++k) {
            const Clock::time_point start = Clock::now();
            check += k == copy   ? copyOnce()
                     : k == flat ? rotateFlatOnce()
                                 : runOnce(kernels[k].sweep);
            times[k].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::printf("%zu bytes, medians of %d rounds (check %zu)\n", text.size(), rounds, check);
    const double floor = medianOf(times[flat]);
    for (std::size_t k = 0; k < kernels.size(); ++k) {
        std::printf("  %-10s %6.2f ms, %5.2f x the flat rotation (least %.2f ms, %.2f x)\n",
                    kernels[k].name, medianOf(times[k]), medianOf(times[k]) / floor,
                    leastOf(times[k]), leastOf(times[k]) / leastOf(times[flat]));
    }
    std::printf("  %-10s %6.2f ms (a copy in, a copy out: the reference; least %.2f ms)\n",
                "memcpy", medianOf(times[copy]), leastOf(times[copy]));
    std::printf(
        "  %-10s %6.2f ms (a copy in, rotated out by one amount: the floor; least %.2f ms)\n",
        "flat", floor, leastOf(times[flat]));
}
