// Tessolin's pass over bytes held in memory, as the programs make it: what
// the tests compare a file, or a sample to identify, with.
#pragma once

#include "cipher_pass.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

inline std::string passed(tessolin::CipherDirection direction, std::int32_t game,
                          std::string_view input) {
    std::string out;
    const tessolin::StreamResult result =
        tessolin::cipherStream(direction, game, memoryReader(input), [&](std::string_view bytes) {
            out.append(bytes);
            return 0;
        });
    EXPECT_TRUE(result.ok());
    return out;
}

inline std::string enciphered(std::string_view plain, std::int32_t game) {
    return passed(tessolin::CipherDirection::encrypt, game, plain);
}

}  // namespace test_support
