// Scratch space: a file no folder shows, appended to and read back.
#include "file_io.h"
#include "file_rules.h"
#include "system_calls.h"

#include <algorithm>
#include <memory>

namespace sys {

using detail::kNoFile;
using detail::NativeFile;
using detail::OpenFile;
using detail::primitives;
using detail::readSomeAt;
using detail::writeAllAt;

struct ScratchFile::Handle {
    OpenFile file;
    StopCheck stop;
    std::uint64_t size = 0;
};

ScratchFile::ScratchFile(const StopCheck& stop) : handle_(std::make_unique<Handle>()) {
    handle_->stop = stop;
}
ScratchFile::~ScratchFile() = default;

ErrorCode ScratchFile::reset() {
    Handle& h = *handle_;
    h.size = 0;
    if (h.file.isOpen()) return primitives().cutToLength(h.file.get(), 0);
    NativeFile file = kNoFile;
    if (const ErrorCode error = primitives().createScratch(file); error != 0) return error;
    h.file.reset(file);
    return 0;
}

ErrorCode ScratchFile::append(std::string_view bytes) {
    Handle& h = *handle_;
    if (h.stop.requested()) return kStopped;
    if (!h.file.isOpen()) return primitives().folderError();
    const ErrorCode error = writeAllAt(h.file.get(), bytes, h.size);
    if (error == 0) h.size += bytes.size();
    return error;
}

std::uint64_t ScratchFile::size() const { return handle_->size; }

ErrorCode ScratchFile::keepAs(const std::string& name) {
    const Handle& h = *handle_;
    if (!h.file.isOpen()) return primitives().folderError();
    return primitives().nameUnnamed(h.file.get(), name);
}

// Not cut short by a stop: what was set aside is read back only to finish
// a step, such as the last copy over an old file or putting it back.
std::ptrdiff_t ScratchFile::readAt(std::span<char> buffer, std::uint64_t offset) {
    const Handle& h = *handle_;
    // Past the end the system's own read says that the bytes are not there.
    const auto left = h.size - std::min(offset, h.size);
    if (left > 0 && left < buffer.size()) buffer = buffer.first(static_cast<std::size_t>(left));
    return readSomeAt(h.file.get(), buffer, offset);
}

}  // namespace sys
