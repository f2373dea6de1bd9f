// The newest status text of a running conversion, handed from the
// conversion's thread to the window's thread.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace marrowby {

// A triple buffer: the producer fills its own slot and swaps it with the
// middle one in one atomic exchange, marking it fresh; the consumer swaps the
// middle slot with its own only when it is fresh. Neither side waits for the
// other, an offer costs a copy and one exchange, and the newest text offered
// is always the one the next take() returns, however long the producer then
// stalls.
class LatestStatus {
public:
    LatestStatus();

    // Producer side: one thread at a time.
    void offer(std::string_view text);

    // Consumer side: one thread at a time. The newest text offered since the
    // last take, if any; the view stays valid until the next take.
    std::optional<std::string_view> take();

private:
    static constexpr unsigned kFresh = 4;  // beside the slot index (0 to 2)

    std::array<std::string, 3> slots_;
    unsigned back_ = 0;                 // the producer's slot
    std::atomic<unsigned> middle_ = 1;  // the slot in between, and kFresh
    unsigned front_ = 2;                // the consumer's slot
};

}  // namespace marrowby
