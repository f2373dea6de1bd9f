#include "identify.h"

#include "line_cipher.h"
#include "text_model.h"

#include <algorithm>
#include <cstring>

namespace tessolin {

namespace {

// The bounds of a verdict, set on the accuracy corpus (tests/
// identify_corpus_test.cpp; its figures are in the README): short of them
// the answer is "not recognised".
// Fewer scored characters than this (printable, not repeating the one
// before) in the sample's whole lines tell nothing dependable.
constexpr std::size_t kMinCharacters = 24;
// Between the best reading and every other: at least this many characters
// on the lines where the two differ, and at least this many bits in all.
constexpr std::size_t kMinEvidence = 24;
constexpr double kMinBits = 60;
// And at least this many bits per such character, for a best reading that
// looks like text, costing up to kPlainBits a character; a reading that
// costs more (a table of hexadecimal numbers, a key, random bytes) looks
// less like text, and the model says less of it: each bit more that it
// costs a character asks one bit more of the margin.
constexpr double kMinMargin = 1.5;
constexpr double kPlainBits = 6.5;
// A sample that is not recognised is said to be no text when more than one
// byte in this many is a control character other than a tab or a line end
// (random bytes have one in eight): a binary file.
constexpr std::size_t kTextBytesPerControl = 20;

constexpr std::size_t kReadingCount = kReadings.size();
constexpr char kCtrlZ = 26;

struct Scores {
    // Each reading's cost in the model's units, all lines together.
    std::array<std::int64_t, kReadingCount> cost{};
    // [a][b]: the scored characters of the lines on which readings a and b
    // differ.
    std::array<std::array<std::size_t, kReadingCount>, kReadingCount> evidence{};
    std::size_t characters = 0;
};

// The rotation (0..94) down that turns a line of `key` back into reading
// `reading`: none for plain text, the game's shift for a game.
std::int32_t rotationOf(Reading reading, std::int32_t key) {
    if (reading == Reading::plain) return 0;
    return gameShift(gameOf(reading), key) % kAlphabetSize;
}

// The model's cost of `line` (carriage returns skipped) rotated down by
// `rotation`, and its line end. A character that repeats the one before it
// repeats it in every reading, so the model scores it in none.
std::int64_t lineCost(std::string_view line, std::int32_t rotation) {
    int context = text_model::kLineStart;
    std::int64_t cost = 0;
    for (const char c : line) {
        if (c == '\r') continue;
        if (!inAlphabet(c)) {
            context = text_model::kOtherByte;
            continue;
        }
        int index = static_cast<unsigned char>(c) - kFirstCode - rotation;
        if (index < 0) index += kAlphabetSize;
        if (context != 1 + index) cost += text_model::kCost[context][index];
        context = 1 + index;
    }
    return cost + text_model::kCost[context][text_model::kLineEnd];
}

// The characters of `line` that the model scores: the printable ones that
// do not repeat the one before.
std::size_t scoredCharacters(std::string_view line) {
    std::size_t scored = 0;
    char before = '\n';
    for (const char c : line) {
        if (c == '\r') continue;
        if (inAlphabet(c) && c != before) ++scored;
        before = c;
    }
    return scored;
}

void scoreLine(std::string_view line, Scores& scores) {
    const auto carriageReturns =
        static_cast<std::size_t>(std::count(line.begin(), line.end(), '\r'));
    const std::int32_t key = lineKey(line.size() - carriageReturns);
    const std::size_t printable = scoredCharacters(line);
    std::array<std::int32_t, kReadingCount> rotation{};
    std::array<std::int64_t, kReadingCount> cost{};
    for (std::size_t r = 0; r < kReadingCount; ++r) {
        rotation[r] = rotationOf(kReadings[r], key);
        // Readings that rotate the line alike cost alike.
        std::size_t same = 0;
        while (rotation[same] != rotation[r]) ++same;
        cost[r] = same < r ? cost[same] : lineCost(line, rotation[r]);
        scores.cost[r] += cost[r];
    }
    for (std::size_t a = 0; a < kReadingCount; ++a) {
        for (std::size_t b = 0; b < kReadingCount; ++b) {
            if (rotation[a] != rotation[b]) scores.evidence[a][b] += printable;
        }
    }
    scores.characters += printable;
}

}  // namespace

std::string_view readingName(Reading reading) {
    switch (reading) {
    case Reading::plain:
        return "plain text";
    case Reading::quendric:
        return "enciphered for Quendric";
    case Reading::morvaleII:
        return "enciphered for Morvale II";
    case Reading::jessamar:
        return "enciphered for Jessamar";
    }
    return "";
}

std::string_view gameName(Reading reading) {
    const std::string_view name = readingName(reading);
    const std::string_view prefix = "enciphered for ";
    return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
}

Identification identify(std::string_view sample, bool wholeInput) {
    Scores scores;
    std::string_view rest = sample;
    while (!rest.empty()) {
        const auto* lineFeed =
            static_cast<const char*>(std::memchr(rest.data(), '\n', rest.size()));
        if (lineFeed == nullptr) {
            // The last line: a line when the sample is the whole input.
            if (!wholeInput) break;
            std::string_view last = rest;
            if (last.back() == kCtrlZ) last.remove_suffix(1);
            if (static_cast<std::size_t>(std::count(last.begin(), last.end(), '\r')) <
                last.size()) {
                scoreLine(last, scores);
            }
            break;
        }
        const auto length = static_cast<std::size_t>(lineFeed - rest.data());
        scoreLine(rest.substr(0, length), scores);
        rest.remove_prefix(length + 1);
    }

    Identification result;
    std::size_t best = 0;
    for (std::size_t r = 1; r < kReadingCount; ++r) {
        if (scores.cost[r] < scores.cost[best]) best = r;
    }
    result.best = kReadings[best];
    auto bitsOver = [&](std::size_t r) {
        return static_cast<double>(scores.cost[r] - scores.cost[best]) / text_model::kUnitsPerBit;
    };
    if (scores.characters > 0) {
        result.bitsPerCharacter = static_cast<double>(scores.cost[best]) /
                                  text_model::kUnitsPerBit / static_cast<double>(scores.characters);
    }
    const double margin = kMinMargin + std::max(0.0, result.bitsPerCharacter - kPlainBits);
    auto decisive = [&](std::size_t r) {
        const std::size_t evidence = scores.evidence[best][r];
        const double bits = bitsOver(r);
        return evidence >= kMinEvidence && bits >= kMinBits &&
               bits >= margin * static_cast<double>(evidence);
    };
    // The next best; or, when the best does not beat every other reading by
    // enough, the closest of those it does not beat.
    std::size_t next = best;
    bool undecided = false;
    for (std::size_t r = 0; r < kReadingCount; ++r) {
        if (r == best) continue;
        const bool beaten = decisive(r);
        if (undecided && beaten) continue;
        if (next == best || (!beaten && !undecided) || bitsOver(r) < bitsOver(next)) next = r;
        undecided = undecided || !beaten;
    }
    result.next = kReadings[next];
    result.evidence = scores.evidence[best][next];
    if (result.evidence > 0) result.margin = bitsOver(next) / static_cast<double>(result.evidence);

    const auto controls =
        static_cast<std::size_t>(std::count_if(sample.begin(), sample.end(), [](char c) {
            const auto code = static_cast<unsigned char>(c);
            return (code < kFirstCode && c != '\t' && c != '\n' && c != '\r') || code == 127;
        }));
    if ((scores.characters < kMinCharacters || undecided) &&
        controls * kTextBytesPerControl > sample.size()) {
        result.doubt = Identification::Doubt::notText;
    } else if (scores.characters < kMinCharacters) {
        result.doubt = Identification::Doubt::tooShort;
    } else if (undecided) {
        result.doubt = Identification::Doubt::undecided;
    } else {
        result.doubt = Identification::Doubt::none;
    }
    return result;
}

std::string verdictText(const Identification& identification) {
    using Doubt = Identification::Doubt;
    switch (identification.doubt) {
    case Doubt::none:
        return std::string(readingName(identification.best)) +
               " (next best: " + std::string(readingName(identification.next)) + ")";
    case Doubt::tooShort:
        return "not recognised (too short)";
    case Doubt::notText:
        return "not recognised (not text)";
    case Doubt::undecided:
        return "not recognised (" + std::string(readingName(identification.best)) + " or " +
               std::string(readingName(identification.next)) + ")";
    }
    return "";
}

}  // namespace tessolin
