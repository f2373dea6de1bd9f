// The files Tessolin reads and writes, behind an interface that holds no
// operating-system types, so that each system has its own implementation
// beside this header (file_io_posix.cpp here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessolin::file_io {

// An error code of the file layer; 0 means none. On POSIX systems it is the
// errno value, on Windows the GetLastError() value.
using ErrorCode = int;

// The system's own description of an error code, as strerror (POSIX) or
// FormatMessage (Windows) gives it.
std::string errorText(ErrorCode code);

// Which file a name leads to, whatever path or link spells it: two names
// with equal identities are the same file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file that `name` leads to (links followed), or none
// when there is no such file or it cannot be looked at.
std::optional<FileIdentity> identityOf(const std::string& name);

// The identity of the file, pipe or terminal that is the process's standard
// input, or none when it is closed or cannot be looked at.
std::optional<FileIdentity> standardInputIdentity();

// Whether standard input and standard output are both a terminal, where a
// user types the answers and sees them.
bool standardStreamsAreTerminal();

// Writes all of `bytes` to standard output; 0 or the error.
ErrorCode writeStandardOutput(std::string_view bytes);

// A file opened for reading, closed when the object goes.
class InputFile {
public:
    InputFile();
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `name` for reading. Returns 0 or the error that kept it shut.
    ErrorCode open(const std::string& name);
    // Whether the open file can be read as data: 0, or the error (a folder
    // opens but cannot be read).
    ErrorCode checkReadable();
    // Set by checkReadable().
    const FileIdentity& identity() const { return identity_; }
    // A plain file, which opening the output could overwrite; not a device,
    // pipe or terminal. Set by checkReadable().
    bool isRegular() const { return regular_; }

    // Reads the next bytes into `buffer`: how many, 0 at the end, or minus
    // an error code. An interruption (see InterruptWatch) is an error.
    std::ptrdiff_t read(std::span<char> buffer);
    // Reads bytes that the file holds at `offset` from its start, leaving
    // where read() goes on from as it is; for a regular file. How many, at
    // least one, or minus an error code: a file cut short meanwhile is an
    // error. An interruption is an error.
    std::ptrdiff_t readAt(std::span<char> buffer, std::uint64_t offset);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    FileIdentity identity_;
    bool regular_ = false;
};

// How an output file may be written; for tests of the fallbacks.
struct OutputOptions {
    // Use a temporary with no name until it is complete, where the file
    // system offers one; otherwise a named temporary beside the output.
    bool unnamedTemporary = true;
};

// An output file that is, for anyone who looks, either the old file or the
// new one whole. A regular file gets its new content in a temporary beside
// it, which commit() puts in its place (keeping the old file's permission
// bits, and writing through a symbolic link to its target); a file that is
// not regular (a device, a pipe, a terminal) is written directly. Until
// commit() succeeds the old file stays as it was; destroying the object
// without a commit throws the new content away.
class OutputFile {
public:
    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Returns 0 or the error that keeps `name` from being written.
    ErrorCode open(const std::string& name, OutputOptions options = {});
    // Writes all of `bytes`; 0 or the error. An interruption (see
    // InterruptWatch) is an error.
    ErrorCode write(std::string_view bytes);
    // Makes the bytes written the output file's content and closes it;
    // 0 or the error, after which the old file is still there.
    ErrorCode commit();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// A temporary file that no folder shows, for bytes set aside while they are
// needed: it goes when closed, or when the process ends however it ends.
// Made in the folder named by TMPDIR, or else the system's temporary folder.
class ScratchFile {
public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Makes the file, or empties it when it is there. 0 or the error.
    ErrorCode reset();
    // Adds `bytes` at the end; 0 or the error. An interruption is an error.
    ErrorCode append(std::string_view bytes);
    // As InputFile::readAt, over what was appended since reset().
    std::ptrdiff_t readAt(std::span<char> buffer, std::uint64_t offset);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// While one of these lives, the signals that ask a program to stop
// (interrupt, terminate, hang-up) do not end the process at once: they are
// noted, and make reads and writes of the files above fail, so that the
// files can be put right before the process ends by the signal after all.
// On Windows the console's Ctrl-C, Ctrl-Break and close events take their
// place.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal that came, or 0.
    int signal() const;
};

// Makes standard input, output and error carry bytes unchanged, as they do
// on POSIX systems; on Windows they would otherwise turn "\n" into "\r\n"
// and stop reading at a Ctrl-Z. Called once, before the first read or write.
void useBinaryStandardStreams();

// Ends the process as the signal would have, so that its parent sees it
// (a shell reports 128 plus the signal's number; on Windows the status is
// that of a console program stopped by Ctrl-C).
[[noreturn]] void endBySignal(int signal);

}  // namespace tessolin::file_io
