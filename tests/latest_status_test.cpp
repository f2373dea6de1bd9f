#include "latest_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace marrowby {
namespace {

using namespace std::chrono_literals;

std::string countText(int n) { return "Code Lines :  " + std::to_string(n); }

// The number in a count text, or -1 for anything that is not one whole.
int countIn(std::string_view text) {
    constexpr std::string_view prefix = "Code Lines :  ";
    if (!text.starts_with(prefix) || text.size() == prefix.size()) return -1;
    text.remove_prefix(prefix.size());
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

TEST(LatestStatus, NothingOfferedNothingTaken) {
    LatestStatus status;
    EXPECT_FALSE(status.take());
    status.offer("a");
    status.offer("bb");
    EXPECT_EQ(status.take(), "bb");
    EXPECT_FALSE(status.take());
    // A text longer than any count, then a short one: no slot keeps a tail.
    const std::string summary(200, 's');
    status.offer(summary);
    EXPECT_EQ(status.take(), summary);
    status.offer("c");
    EXPECT_EQ(status.take(), "c");
}

// A producer far faster than the consumer: every text taken is whole and newer
// than the one before, and the last one offered is always delivered.
TEST(LatestStatus, FastProducerSlowConsumer) {
    constexpr int kOffers = 200000;
    LatestStatus status;
    std::atomic<bool> done = false;
    std::thread producer([&] {
        for (int n = 1; n <= kOffers; ++n) status.offer(countText(n));
        done = true;
    });
    int last = 0;
    int takes = 0;
    const auto takeOne = [&] {
        if (const auto text = status.take()) {
            const int n = countIn(*text);
            ASSERT_GT(n, last) << "taken: " << *text;
            last = n;
            ++takes;
        }
    };
    while (!done) {
        takeOne();
        std::this_thread::sleep_for(200us);
    }
    producer.join();
    takeOne();
    EXPECT_EQ(last, kOffers);
    EXPECT_GE(takes, 1);
}

// A producer that stalls after some offers: one take gets the newest text
// offered before the stall, not an older one.
TEST(LatestStatus, StalledProducerStillDeliversItsNewest) {
    LatestStatus status;
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    bool release = false;
    std::thread producer([&] {
        for (int n = 1; n <= 10; ++n) status.offer(countText(n));
        std::unique_lock lock(mutex);
        stalled = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        lock.unlock();
        status.offer("  11 lines coded for Quendric");
    });
    // Whatever the consumer takes while the producer runs, the stall must not
    // leave it behind.
    std::optional<std::string> early;
    if (const auto text = status.take()) early = std::string(*text);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stalled; });
    }
    const auto text = status.take();
    if (early == countText(10)) {
        EXPECT_FALSE(text);
    } else {
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, countText(10));
    }
    EXPECT_FALSE(status.take());
    {
        const std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    producer.join();
    EXPECT_EQ(status.take(), "  11 lines coded for Quendric");
}

}  // namespace
}  // namespace marrowby
