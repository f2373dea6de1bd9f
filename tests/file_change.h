// Changing a file as another program would while one of ours reads it, and
// waiting until the file's state shows the change. A file system's clock
// is coarse (ext4 takes its times from the kernel's tick, FAT keeps 2 s),
// so a change that keeps the size and comes within one tick of the last
// looks like none: the change is made again, as it is, until the times
// differ. No fixed sleep: the wait ends as soon as the clock has moved on.
#pragma once

#include "file_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace test_support {

// Makes `change` (which must give the same bytes each time it is made) to
// `name` until its state differs from what it was before the first.
inline ::testing::AssertionResult changeUntilSeen(const std::string& name,
                                                  const std::function<void()>& change) {
    const auto before = sys::stateOf(name);
    if (!before) return ::testing::AssertionFailure() << name << " cannot be looked at";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        change();
        if (sys::stateOf(name) != before) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() > deadline) {
            return ::testing::AssertionFailure() << name << " still shows no change";
        }
        std::this_thread::yield();
    }
}

}  // namespace test_support
