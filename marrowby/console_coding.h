// One conversion without a window, for scripts and consoles: the status
// texts go to standard output, and the exit status says how it went.
#pragma once

#include "record_coder.h"

#include <filesystem>

namespace marrowby {

// Codes the file set in `folder` for `profile`. On a terminal the running
// count is rewritten in place on one line, then the summary takes its
// place; otherwise only the summary is written. Returns 0 when every
// source present was coded, 1 when a file was named as not read or not
// written, the folder held no source at all (said on standard error after
// the summary) or standard output failed. Interrupt, terminate and hang-up
// stop the conversion at the next record and end the process by that
// signal, the record file under way keeping its old content.
int codeWithoutWindow(const CoderProfile& profile, const std::filesystem::path& folder);

}  // namespace marrowby
