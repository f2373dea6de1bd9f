/*
 * Turns the program's argument words into a CommandLine value and opens no file itself. The first
 * word chooses between identify, help, version, edit and, for anything else, the options of a
 * single pass; the chosen parser then walks its words from left to right. Nothing is reported by
 * exception: a wrong word or a combination that cannot go together comes back as a CommandLine
 * whose action is fail and whose message is ready to show. A game travels as a number in which 0
 * means auto, so each parser has to keep "auto" and "no game given" apart until its final checks.
 */
#include "command_line.h"

#include "line_cipher.h"
#include "printed_name.h"

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

namespace tessolin {

namespace {

constexpr std::string_view kGames = "1, 2, 3, quendric, morvale2, jessamar or auto";
constexpr std::string_view kAutoGame = "auto";

// Folds only A to Z, so the locale plays no part. The lengths are compared as well: "QUENDRIC"
// matches "quendric", but "quen" does not.
bool sameLetters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

CommandLine failure(const std::string& message) {
    CommandLine line;
    line.action = CommandLine::Action::fail;
    line.message = "tessolin: " + message;
    return line;
}

CommandLine usageFailure(const std::string& message, std::string_view usage = kUsage) {
    return failure(message + "; " + std::string(usage));
}

CommandLine unexpected(std::string_view arg, std::string_view usage = kUsage) {
    return usageFailure("unexpected argument " + sys::quotedName(arg), usage);
}

// Takes every word that starts with "-g", so "-gfoo" counts as a game option too and is refused
// later, by name, in gameOption.
bool isGameOption(std::string_view arg) {
    return arg == "-g" || arg == "--game" || arg.starts_with("--game=") ||
           (arg.starts_with("-g") && !arg.starts_with("--"));
}

// The game that the option at args[i] names, its value in the same word or
// the next (then i moves on to it): the game, 0 for auto, or the failure to
// end with.
std::variant<std::int32_t, CommandLine> gameOption(std::span<const std::string_view> args,
                                                   std::size_t& i, std::string_view usage) {
    const std::string_view arg = args[i];
    std::string_view name;
    // "--game=" with nothing after it gives an empty name, which ends as "no such game" and not as
    // a missing one.
    if (arg.starts_with("--game=")) {
        name = arg.substr(7);
    } else if (arg.size() > 2 && !arg.starts_with("--")) {
        // "-g2" gives "2". A bare "-g" is too short for this branch and "--game" starts with two
        // dashes, so both go on to take the next word.
        name = arg.substr(2);
    } else if (i + 1 < args.size()) {
        // The next word is the value whatever it looks like: "-g -d" asks for a game called "-d"
        // and fails. i is left on the value, and the caller's own ++i then steps past it.
        name = args[++i];
    } else {
        return usageFailure(std::string(arg) + " needs a game: " + std::string(kGames), usage);
    }
    // Has to come before gameNamed, whose 0 means an unknown name, while the 0 returned here means
    // auto.
    if (sameLetters(name, kAutoGame)) return std::int32_t{0};
    const std::int32_t game = gameNamed(name);
    if (game == 0) {
        return failure("no such game " + sys::quotedName(name) + ": " + std::string(kGames));
    }
    return game;
}

// edit's own words, after "edit". No game, or auto, is the game that FILE
// is identified as enciphered for.
CommandLine parseEdit(std::span<const std::string_view> args) {
    std::optional<std::int32_t> game;  // 0: auto
    bool force = false;
    std::vector<std::string_view> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-" is one character long and so counts as a file, the standard stream; after
        // "--" every word is a file.
        const bool option = !optionsEnded && arg.size() > 1 && arg.front() == '-';
        if (!option) {
            if (files.size() == 1) return unexpected(arg, kEditUsage);
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--force") {
            force = true;
        } else if (isGameOption(arg)) {
            auto named = gameOption(args, i, kEditUsage);
            if (auto* failed = std::get_if<CommandLine>(&named)) return *failed;
            // A repeated option replaces the earlier game, so the last one counts.
            game = std::get<std::int32_t>(named);
        } else {
            return unexpected(arg, kEditUsage);
        }
    }
    // Standard input is no file that the edit could be written back to.
    if (files.empty() || files.front() == kStandardStream) {
        return usageFailure("edit needs a FILE", kEditUsage);
    }
    // As for the options: --force answers for the game given.
    if (force && !game) return usageFailure("--force needs -g GAME", kEditUsage);
    // The check above has already returned if no game was given, so game holds a value here.
    if (force && *game == 0) return usageFailure("--force cannot go with -g auto", kEditUsage);
    CommandLine line;
    line.action = CommandLine::Action::edit;
    line.game = game.value_or(0);
    // No -g and -g auto both arrive as 0 and both ask for identification.
    line.identifyGame = line.game == 0;
    line.force = force;
    line.input = files.front();
    return line;
}

}  // namespace

// The word matches in any case, the number only exactly: "2" and "Morvale2" give the same game,
// while "02" gives 0.
std::int32_t gameNamed(std::string_view game) {
    struct Name {
        std::string_view word;
        std::string_view number;
        std::int32_t game;
    };
    static constexpr Name kNames[] = {{"quendric", "1", kQuendric},
                                      {"morvale2", "2", kMorvaleII},
                                      {"jessamar", "3", kJessamar}};
    for (const Name& name : kNames) {
        if (sameLetters(game, name.word) || game == name.number) return name.game;
    }
    return 0;
}

namespace {

// --identify FILE...: every argument after it a file, "--" ending the
// options so that a file may start with "-".
CommandLine parseIdentify(std::span<const std::string_view> files) {
    CommandLine line;
    line.action = CommandLine::Action::identify;
    bool optionsEnded = false;
    for (const std::string_view file : files) {
        if (!optionsEnded && file == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && file.size() > 1 && file.front() == '-') {
            return unexpected(file);
        } else {
            line.files.emplace_back(file);
        }
    }
    // Also reached when "--" was the only word.
    if (line.files.empty()) line.files.emplace_back(kStandardStream);
    return line;
}

}  // namespace

// Goes through the words once, only collecting what they ask for, and checks afterwards whether
// the pieces fit together, because options and files may come in any order.
CommandLine parseCommandLine(std::span<const std::string_view> args) {
    // A default CommandLine has the action dialogue.
    if (args.empty()) return {};
    // This word and those tested below have their meaning only in first place. Further on,
    // "--identify" is an unexpected argument and "edit" is a plain file name, so "-d -g 2 edit"
    // deciphers a file called edit.
    if (args.front() == "--identify") return parseIdentify(args.subspan(1));
    if (args.front() == "--help" || args.front() == "--version") {
        if (args.size() > 1) return unexpected(args[1]);
        CommandLine line;
        line.action =
            args.front() == "--help" ? CommandLine::Action::help : CommandLine::Action::version;
        return line;
    }
    if (args.front() == "edit") return parseEdit(args.subspan(1));

    std::optional<CipherDirection> direction;
    // 0 with identifyGame false means that no game has been given yet; 0 with identifyGame true
    // means auto.
    std::int32_t game = 0;
    bool identifyGame = false;
    bool force = false;
    std::vector<std::string_view> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool option = !optionsEnded && arg.size() > 1 && arg.front() == '-';
        if (!option) {
            if (files.size() == 2) return unexpected(arg);
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-e" || arg == "--encrypt" || arg == "-d" || arg == "--decrypt") {
            const CipherDirection asked = arg == "-e" || arg == "--encrypt"
                                              ? CipherDirection::encrypt
                                              : CipherDirection::decrypt;
            // The same direction given twice is accepted; only the opposite one is refused.
            if (direction && *direction != asked) {
                return usageFailure("-e and -d cannot go together");
            }
            direction = asked;
        } else if (arg == "--force") {
            force = true;
        } else if (isGameOption(arg)) {
            auto named = gameOption(args, i, kUsage);
            if (auto* failed = std::get_if<CommandLine>(&named)) return *failed;
            game = std::get<std::int32_t>(named);
            // Set anew for each game option, so that "-g auto -g 2" ends with game 2 and no
            // identification.
            identifyGame = game == 0;
        } else {
            return unexpected(arg);
        }
    }
    // From here on direction holds a value, which the checks and the assignment below rely on.
    if (!direction) return usageFailure("-e (encrypt) or -d (decrypt) is missing");
    if (game == 0 && !identifyGame) return usageFailure("-g GAME is missing");
    // Only a file that is enciphered has a game to find.
    if (identifyGame && *direction == CipherDirection::encrypt) {
        return usageFailure("-e cannot go with -g auto");
    }
    // --force answers for the game given; auto gives none.
    if (identifyGame && force) return usageFailure("--force cannot go with -g auto");

    CommandLine line;
    line.action = CommandLine::Action::pass;
    line.direction = *direction;
    line.game = game;
    line.identifyGame = identifyGame;
    line.force = force;
    // A name that was not given keeps the default "-": with one file the output goes to standard
    // output, with none the input comes from standard input too.
    if (!files.empty()) line.input = files[0];
    if (files.size() > 1) line.output = files[1];
    return line;
}

}  // namespace tessolin
