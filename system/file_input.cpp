// Reading a source: a file opened without waiting, read so that a stop
// ends a wait for data, and found unchanged by the reads of a regular file.
#include "file_io.h"
#include "file_rules.h"
#include "system_calls.h"

#include <memory>
#include <optional>
#include <string>

namespace sys {

using detail::Failure;
using detail::FileFacts;
using detail::FileKind;
using detail::is;
using detail::kNoFile;
using detail::NativeFile;
using detail::OpenFile;
using detail::primitives;
using detail::readSomeAt;
using detail::stateFrom;

struct InputFile::Handle {
    OpenFile file;
    StopCheck stop;
    detail::ReadWay way;
    bool folder = false;
    // A regular file's state when it was opened, which its reads must
    // find unchanged.
    std::optional<FileState> opened;

    // Takes in what the system says of the open source.
    void takeFacts(const FileFacts& facts, bool& regular, FileIdentity& identity) {
        identity = facts.identified ? facts.identity : FileIdentity{};
        regular = facts.kind == FileKind::regular;
        folder = facts.kind == FileKind::folder;
        way.waits = facts.kind == FileKind::other;
        if (regular) opened = stateFrom(facts);
    }

    ErrorCode checkUnchanged() {
        if (!opened) return 0;
        FileFacts now;
        if (const ErrorCode error = primitives().lookAtOpen(file.get(), now); error != 0)
            return error;
        return stateFrom(now) == *opened ? 0 : kChangedWhileRead;
    }

    // A read that failed (`n` below 0) on a file that changed meanwhile,
    // cut shorter than what is asked for, say, failed because it changed.
    std::ptrdiff_t explained(std::ptrdiff_t n) {
        if (n >= 0 || n == -kStopped || !opened) return n;
        return checkUnchanged() == kChangedWhileRead ? -kChangedWhileRead : n;
    }
};

InputFile::InputFile() : handle_(std::make_unique<Handle>()) {}
InputFile::~InputFile() = default;

ErrorCode InputFile::open(const std::string& name, const StopCheck& stop, InputOptions options) {
    Handle& h = *handle_;
    h.stop = stop;
    // Opened without waiting, so that a FIFO with no writer yet is waited
    // on in a read, where a stop ends the wait.
    for (;;) {
        if (stop.requested()) return kStopped;
        NativeFile file = kNoFile;
        const ErrorCode error = primitives().openToRead(name, file);
        if (error == 0) {
            h.file.reset(file);
            break;
        }
        if (!is(error, Failure::interrupted)) return error;
    }
    FileFacts facts;
    if (const ErrorCode error = primitives().lookAtOpen(h.file.get(), facts); error != 0)
        return error;
    h.takeFacts(facts, regular_, identity_);
    h.way.text = options.text;
    if (options.regularOnly && !regular_) {
        // Shut before any read, which could wait.
        h.file.reset();
        return h.folder ? primitives().folderError() : kNotARegularFile;
    }
    return primitives().readyToRead(h.file.get());
}

ErrorCode InputFile::openStandardInput(const StopCheck& stop, InputOptions options) {
    Handle& h = *handle_;
    h.stop = stop;
    h.file.reset(primitives().standardStream(0), false);
    FileFacts facts;
    if (const ErrorCode error = primitives().lookAtOpen(h.file.get(), facts); error != 0)
        return error;
    h.takeFacts(facts, regular_, identity_);
    h.way.text = options.text;
    return 0;
}

ErrorCode InputFile::checkReadable() { return handle_->folder ? primitives().folderError() : 0; }

bool InputFile::isTerminal() const {
    return handle_->file.isOpen() && primitives().isTerminal(handle_->file.get());
}

ErrorCode InputFile::checkUnchanged() { return handle_->checkUnchanged(); }

std::ptrdiff_t InputFile::read(std::span<char> buffer) {
    Handle& h = *handle_;
    for (;;) {
        if (h.stop.requested()) return -kStopped;
        const std::ptrdiff_t n = primitives().read(h.file.get(), buffer, h.stop, h.way);
        if (n >= 0 || !is(static_cast<ErrorCode>(-n), Failure::interrupted)) return h.explained(n);
    }
}

std::ptrdiff_t InputFile::readAt(std::span<char> buffer, std::uint64_t offset) {
    if (handle_->stop.requested()) return -kStopped;
    return handle_->explained(readSomeAt(handle_->file.get(), buffer, offset));
}

}  // namespace sys
