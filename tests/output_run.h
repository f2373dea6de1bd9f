// An output written through the file layer as the programs write one, in
// blocks, and what the layer then says of it: for the tests that make the
// layer's calls fail beneath it.
#pragma once

#include "file_io.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace output_run {

struct Outcome {
    sys::ErrorCode error = 0;  // the first failure, or 0
    std::string keptAs;
    std::vector<sys::LeftFile> left;
    bool inPlace = false;  // the output said the new content is in place
    // A copy over in place whose old content could not be put back.
    sys::ErrorCode putBackError = 0;
    std::string oldKeptAs;
    sys::ErrorCode keepError = 0;
};

// Opens `name`, writes `content` in blocks of 100,000 bytes and commits it;
// after the first failure, discards it instead.
inline Outcome writeOutput(const std::string& name, std::string_view content,
                           const sys::StopCheck& stop = {},
                           const sys::OutputOptions& options = {}) {
    constexpr std::size_t kBlock = 100'000;
    Outcome result;
    sys::OutputFile output;
    result.error = output.open(name, stop, options);
    for (std::size_t at = 0; result.error == 0 && at < content.size(); at += kBlock) {
        result.error = output.write(content.substr(at, kBlock));
    }
    if (result.error == 0) {
        result.error = output.commit();
    } else {
        output.discard();
    }
    result.keptAs = output.keptAs();
    result.left = output.leftBehind();
    result.inPlace = output.newContentInPlace();
    result.putBackError = output.putBackError();
    result.oldKeptAs = output.oldKeptAs();
    result.keepError = output.keepError();
    return result;
}

}  // namespace output_run
