// The test's side of hold_call.cpp, the preloaded library that holds one
// call of a program on one file: it starts the program with the library,
// waits until the call is held, and lets it go on once the test has made
// its change. Every wait is for a state, bounded, never a fixed sleep.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

class HeldCall {
public:
    // Holds the `nth` call `call` (read, pread or fstat) on `file`, through
    // FIFOs made in `folder`, which must be a folder of the test's own.
    HeldCall(const std::filesystem::path& folder, const std::filesystem::path& file,
             const std::string& call, int nth)
        : held_(folder / "held"), go_(folder / "go") {
        std::filesystem::create_directories(folder);
        if (::mkfifo(held_.c_str(), 0600) != 0 || ::mkfifo(go_.c_str(), 0600) != 0) {
            ADD_FAILURE() << "no FIFOs in " << folder << ": " << std::strerror(errno);
        }
        // Open on both ends' behalf: the library's open for writing finds a
        // reader at once, and the wait below sees its byte.
        heldEnd_ = ::open(held_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        environment_ = "LD_PRELOAD='" HOLD_CALL_LIBRARY "' HOLD_FILE='" + file.string() +
                       "' HOLD_CALL=" + call + " HOLD_NTH=" + std::to_string(nth) + " HOLD_HELD='" +
                       held_.string() + "' HOLD_GO='" + go_.string() + "' ";
    }
    ~HeldCall() {
        if (heldEnd_ >= 0) ::close(heldEnd_);
        std::filesystem::remove(held_);
        std::filesystem::remove(go_);
    }
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;

    // The words that go before the program in a shell command.
    const std::string& environment() const { return environment_; }

    // Waits until the call is held; false once `run` has ended without
    // holding it, or after a minute.
    template <typename T>
    bool waitUntilHeld(const std::future<T>& run) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{heldEnd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) == 1) {
                char byte = 0;
                return ::read(heldEnd_, &byte, 1) == 1;
            }
            if (run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return false;
        }
        return false;
    }

    // Lets the held call go on.
    void release() {
        const int go = ::open(go_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (go < 0 || ::write(go, "g", 1) != 1) {
            ADD_FAILURE() << "the held call cannot be let go: " << std::strerror(errno);
        }
        if (go >= 0) ::close(go);
    }

private:
    std::filesystem::path held_;
    std::filesystem::path go_;
    int heldEnd_ = -1;
    std::string environment_;
};

}  // namespace test_support
