// Helpers shared by the tests: whole-file reads and writes for checking
// results, a temporary folder per test, and in-memory readers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

namespace test_support {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names of the entries of `dir`: what a user listing it sees.
inline std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A fresh folder named after the running test, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = std::filesystem::temp_directory_path() /
               ("skarnveld-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path dir_;
};

// A reader over `input` in the form both programs' passes take: fills the
// buffer with the next bytes, 0 at the end. `input` must outlive it.
inline auto memoryReader(std::string_view input) {
    return [input](std::span<char> buffer) mutable -> std::ptrdiff_t {
        const std::size_t n = std::min(buffer.size(), input.size());
        input.copy(buffer.data(), n);
        input.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
    };
}

}  // namespace test_support
