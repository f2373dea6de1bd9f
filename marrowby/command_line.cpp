#include "command_line.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace marrowby {

namespace {

bool isOption(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

bool isHelp(std::string_view arg) { return arg == "-h" || arg == "--help"; }

CommandLine failure(std::string message) {
    return {CommandLine::Action::fail, {}, "marrowby: " + std::move(message)};
}

// The folder as the user named it, made absolute. ".." is resolved through
// the file system, as the kernel resolves it, so a symbolic link before it
// leads where it leads for every other program.
fs::path absoluteFolder(const fs::path& given, const fs::path& currentFolder,
                        std::error_code& error) {
    const fs::path joined = given.is_absolute() ? given : currentFolder / given;
    const bool climbs = std::any_of(joined.begin(), joined.end(),
                                    [](const fs::path& part) { return part == ".."; });
    fs::path folder = climbs ? fs::canonical(joined, error) : joined.lexically_normal();
    if (!error && !folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();  // no trailing separator
    }
    return folder;
}

}  // namespace

bool holdsOptions(std::span<const std::string_view> args) {
    return std::any_of(args.begin(), args.end(), isOption);
}

CommandLine parseCommandLine(std::span<const std::string_view> args,
                             const fs::path& currentFolder) {
    std::vector<std::string_view> folders;
    bool optionsEnded = false;
    for (const std::string_view arg : args) {
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && isHelp(arg)) {
            return {CommandLine::Action::help, {}, {}};
        } else if (!optionsEnded && isOption(arg)) {
            return failure("unknown option " + std::string(arg) + " (" + std::string(kUsage) +
                           ")");
        } else {
            folders.push_back(arg);
        }
    }
    if (folders.size() > 1) {
        return failure("one folder at most (" + std::string(kUsage) + ")");
    }
    const std::string given = folders.empty() ? std::string() : std::string(folders.front());
    if (currentFolder.empty() && (folders.empty() || !fs::path(given).is_absolute())) {
        return failure("cannot find the current folder");
    }
    if (folders.empty()) return {CommandLine::Action::run, currentFolder, {}};
    if (given.empty()) return failure("no such folder: \"\"");
    std::error_code error;
    const fs::path folder = absoluteFolder(fs::path(given), currentFolder, error);
    const fs::file_status status = error ? fs::file_status{} : fs::status(folder, error);
    if (error == std::errc::no_such_file_or_directory || status.type() == fs::file_type::not_found) {
        return failure("no such folder: " + given);
    }
    if (error == std::errc::not_a_directory) return failure("not a folder: " + given);
    if (error) return failure("cannot reach " + given + ": " + error.message());
    if (status.type() != fs::file_type::directory) return failure("not a folder: " + given);
    return {CommandLine::Action::run, folder, {}};
}

}  // namespace marrowby
