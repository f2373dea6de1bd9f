#include "latest_status.h"

namespace marrowby {

LatestStatus::LatestStatus() {
    // Room for any count text up front, so that offers do not allocate.
    for (std::string& slot : slots_) slot.reserve(64);
}

void LatestStatus::offer(std::string_view text) {
    slots_[back_].assign(text);
    // Release publishes the text; acquire takes over the slot the consumer
    // may have read last.
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

std::optional<std::string_view> LatestStatus::take() {
    if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0) return std::nullopt;
    // Only take() clears the fresh mark, so the exchange still finds it.
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
    return slots_[front_];
}

}  // namespace marrowby
