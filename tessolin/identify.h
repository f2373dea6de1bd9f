// Which game a data file belongs to, told from a sample of its lines: plain
// text, or enciphered for one of the three games. A plain function over
// bytes, for every command that needs to know (--identify, -g auto, the
// guard before a pass).
//
// Each reading of the sample (as it is, and deciphered for each game) is
// scored by a statistical model of text (text_model.h); the reading that
// looks most like text wins when it beats every other reading by enough,
// per character and in all, on the lines where the two differ. A line whose
// shift is the same for two readings is the same text in both and tells
// nothing between them. Short of enough evidence the answer is "not
// recognised", never a guess.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessolin {

// How much of an input identification looks at: its first 64 KiB, or the
// whole input when it is shorter.
inline constexpr std::size_t kIdentifySampleSize = std::size_t{64} << 10;

// The readings of a file, in the order of the game numbers: plain text,
// then enciphered for game 1, 2 and 3.
enum class Reading { plain = 0, quendric = 1, morvaleII = 2, jessamar = 3 };
inline constexpr std::array<Reading, 4> kReadings = {Reading::plain, Reading::quendric,
                                                     Reading::morvaleII, Reading::jessamar};

// The reading of game number `game` (1, 2 or 3).
constexpr Reading readingOfGame(std::int32_t game) { return static_cast<Reading>(game); }
// The game number a reading deciphers with; 0 for plain text.
constexpr std::int32_t gameOf(Reading reading) { return static_cast<std::int32_t>(reading); }

// "plain text", "enciphered for Quendric", "enciphered for Morvale II",
// "enciphered for Jessamar".
std::string_view readingName(Reading reading);
// The game's name alone: "Quendric", "Morvale II", "Jessamar".
std::string_view gameName(Reading reading);

struct Identification {
    // Why a sample is not recognised.
    enum class Doubt {
        none,              // recognised
        tooShort,          // too few characters to tell
        notText,           // no reading looks like text (random bytes, a binary file)
        longLine,          // too few characters before a line longer than the sample
        fewKinds,          // too few distinct characters to tell the readings apart
        undecided,         // `best` and `next` are too close to tell apart
        rotatedOtherwise,  // another rotation of `best`, or the sample enciphered
                           // twice, looks more like text or nearly as much
    };
    Doubt doubt = Doubt::tooShort;
    // The reading that looks most like text, and the next best; when
    // undecided, the reading that `best` could not be told from.
    Reading best = Reading::plain;
    Reading next = Reading::plain;
    // The margin per character between `best` and `next`, in bits, on the
    // characters of the lines where the two differ (`evidence` of them).
    double margin = 0;
    std::size_t evidence = 0;
    // What the best reading costs per character under the model, in bits:
    // about 2 to 5 for text, more for random bytes.
    double bitsPerCharacter = 0;
    // How many distinct characters the best reading has.
    std::size_t kinds = 0;

    bool recognised() const { return doubt == Doubt::none; }
};

// Identifies `sample`, the first bytes of an input, read as the pass reads
// them: a line feed ends a line, carriage returns are dropped. `wholeInput`
// says the sample is the whole input, so that a last line without a line
// feed counts (a final Ctrl-Z left out); otherwise the bytes after the last
// line feed are the start of a line of unknown length and are left out.
Identification identify(std::string_view sample, bool wholeInput);

// The verdict as one line: "plain text", "enciphered for Jessamar" or "not
// recognised", with the reason in parentheses: "enciphered for Jessamar
// (next best: plain text)", "not recognised (too short)", "not recognised
// (not text)", "not recognised (plain text or enciphered for Quendric)".
std::string verdictText(const Identification& identification);

}  // namespace tessolin
