#include "identify.h"

#include "line_cipher.h"
#include "text_model.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessolin {

namespace {

// The bounds of a verdict, set on the accuracy corpus (tests/
// identify_corpus_test.cpp; its figures are in the README): short of them
// the answer is "not recognised".
// Fewer scored characters than this (printable, not repeating the one
// before) in the sample's whole lines tell nothing dependable.
constexpr std::size_t kMinCharacters = 24;
// Fewer different characters than this in the best reading (a table of
// 0s and 1s, a line of dashes and dots) are few pairs of characters said
// again and again, however long the sample: the models' view of those few
// pairs is all there is to go by.
constexpr std::size_t kMinKinds = 3;
// A reading is the text only if no other rotation of it looks more like
// text: else the sample is rotated as no reading rotates it (enciphered
// twice, or otherwise). Another rotation of the best reading looks better when, on all its lines
// rotated alike, it costs less; or when, on the lines of one length that
// hold at least a kGroupShare'th of the scored characters, at least
// kMinGroupCharacters of them in kMinGroupPairs different pairs or more, it
// costs kBetterRotation bits a character less. (Fewer lines mislead: the
// rulers of comments, "/* ==== */", or a few headings in capitals.) Either
// way the other rotation must cost no more than kRotationLikeText bits a
// character, as text and tables do: one rotation of a table of hexadecimal
// codes may cost less than another and look like text in neither.
constexpr std::size_t kMinGroupCharacters = 24;
constexpr std::size_t kMinGroupPairs = 24;
constexpr double kBetterRotation = 1.0;
constexpr std::size_t kGroupShare = 8;
constexpr double kRotationLikeText = 5.0;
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
// Over each reading of the file as enciphered twice (--force): at least
// this many bits, and this many a character where the two differ, however
// few those characters. A table of lines of mostly one length, on which the
// two shifts add up to the best reading's, shows otherwise only on its few
// other lines; and a file of lines of one length enciphered twice is also
// another table enciphered once, one rotation of a table of digits and
// separators for another, which the model may tell apart by a hundredth of
// a bit a character. A file is enciphered twice only with --force: less is
// asked than of the readings that a verdict may name.
constexpr double kMinBitsOverTwice = 30;
constexpr double kMinMarginOverTwice = 0.1;
// A sample that is not recognised is said to be no text when more than one
// byte in this many is a control character other than a tab or a line end
// (random bytes have one in eight): a binary file.
constexpr std::size_t kTextBytesPerControl = 20;

constexpr std::size_t kReadingCount = kReadings.size();
constexpr char kCtrlZ = 26;

// The models a line is scored by: the text model, the tables model, and
// the tables model with each separator read as a comma.
constexpr std::size_t kSeparatorCount = std::size(text_model::kSeparators);
constexpr std::size_t kScorings = 2 + kSeparatorCount;
using ModelCosts = std::array<std::int64_t, kScorings>;

// For each scoring of the tables model with a separator read as a comma:
// the index (from the space) that each character's index stands for.
struct Swaps {
    std::array<std::array<std::uint8_t, kAlphabetSize>, kSeparatorCount> index{};
};
constexpr Swaps makeSwaps() {
    Swaps swaps;
    constexpr int comma = ',' - kFirstCode;
    for (std::size_t s = 0; s < kSeparatorCount; ++s) {
        const int separator = text_model::kSeparators[s] - kFirstCode;
        for (int i = 0; i < kAlphabetSize; ++i) {
            const int to = i == separator ? comma : i == comma ? separator : i;
            swaps.index[s][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(to);
        }
    }
    return swaps;
}
constexpr Swaps kSwaps = makeSwaps();

// The readings scored: the four that a verdict may name, then the text
// enciphered twice (--force) for each two games, either order alike as
// their shifts add. A verdict must beat these too: a table of lines of
// mostly one length reads as plain text or as a game on those lines when
// the shifts of two games add up to that reading's, and then only its
// other lines show that the file is not that reading.
constexpr std::size_t kTwiceCount = 6;
constexpr std::size_t kCandidateCount = kReadingCount + kTwiceCount;
constexpr std::array<std::array<std::int32_t, 2>, kTwiceCount> kTwice = {
    {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}}};

struct Scores {
    // Each candidate's cost under each model, in the models' units, all
    // lines together.
    std::array<ModelCosts, kCandidateCount> cost{};
    // [a][b]: the scored characters of the lines on which candidates a and
    // b differ.
    std::array<std::array<std::size_t, kCandidateCount>, kCandidateCount> evidence{};
    std::size_t characters = 0;
};

// The rotation (0..94) down that turns a line of `key` back into reading
// `reading`: none for plain text, the game's shift for a game.
std::int32_t rotationOf(Reading reading, std::int32_t key) {
    if (reading == Reading::plain) return 0;
    return gameShift(gameOf(reading), key) % kAlphabetSize;
}

// The same for candidate `c`: a reading, or a text enciphered twice.
std::int32_t candidateRotation(std::size_t c, std::int32_t key) {
    if (c < kReadingCount) return rotationOf(kReadings[c], key);
    const auto& games = kTwice[c - kReadingCount];
    return (gameShift(games[0], key) + gameShift(games[1], key)) % kAlphabetSize;
}

// The models' costs of `line` (carriage returns skipped) rotated down by
// `rotation`, and its line end. A character that repeats the one before it
// repeats it in every reading, so the models score it in none.
ModelCosts lineCost(std::string_view line, std::int32_t rotation) {
    using text_model::kCost;
    using text_model::kTables;
    using text_model::kText;
    // The index before, or kLineStart or kOtherByte as a context.
    int before = -1 - text_model::kLineStart;
    ModelCosts cost{};
    // The context of a scoring from the index before it.
    auto contextOf = [&](std::size_t s) {
        if (before < 0) return -1 - before;
        return 1 + (s == 0 ? before : kSwaps.index[s - 1][static_cast<std::size_t>(before)]);
    };
    auto target = [&](std::size_t s, int index) {
        return s == 0 ? index : kSwaps.index[s - 1][static_cast<std::size_t>(index)];
    };
    for (const char c : line) {
        if (c == '\r') continue;
        if (!inAlphabet(c)) {
            before = -1 - text_model::kOtherByte;
            continue;
        }
        int index = static_cast<unsigned char>(c) - kFirstCode - rotation;
        if (index < 0) index += kAlphabetSize;
        if (before != index) {
            cost[0] += kCost[kText][contextOf(0)][index];
            for (std::size_t s = 0; s <= kSeparatorCount; ++s) {
                cost[1 + s] += kCost[kTables][contextOf(s)][target(s, index)];
            }
        }
        before = index;
    }
    cost[0] += kCost[kText][contextOf(0)][text_model::kLineEnd];
    for (std::size_t s = 0; s <= kSeparatorCount; ++s) {
        cost[1 + s] += kCost[kTables][contextOf(s)][text_model::kLineEnd];
    }
    return cost;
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
    std::array<std::int32_t, kCandidateCount> rotation{};
    std::array<ModelCosts, kCandidateCount> cost{};
    for (std::size_t r = 0; r < kCandidateCount; ++r) {
        rotation[r] = candidateRotation(r, key);
        // Candidates that rotate the line alike cost alike.
        std::size_t same = 0;
        while (rotation[same] != rotation[r]) ++same;
        cost[r] = same < r ? cost[same] : lineCost(line, rotation[r]);
        for (std::size_t m = 0; m < kScorings; ++m) scores.cost[r][m] += cost[r][m];
    }
    for (std::size_t a = 0; a < kCandidateCount; ++a) {
        for (std::size_t b = 0; b < kCandidateCount; ++b) {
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

namespace {

// Calls `scoreLine` with each line of `sample` as identify() reads it, and
// returns the bytes after the last line that are left out (the start of a
// line of unknown length).
template <typename LineFunction>
std::size_t forEachLine(std::string_view sample, bool wholeInput, LineFunction&& scoreLine) {
    std::string_view rest = sample;
    while (!rest.empty()) {
        const auto* lineFeed =
            static_cast<const char*>(std::memchr(rest.data(), '\n', rest.size()));
        if (lineFeed == nullptr) {
            // The last line: a line when the sample is the whole input.
            if (!wholeInput) return rest.size();
            std::string_view last = rest;
            if (last.back() == kCtrlZ) last.remove_suffix(1);
            if (static_cast<std::size_t>(std::count(last.begin(), last.end(), '\r')) <
                last.size()) {
                scoreLine(last);
            }
            return 0;
        }
        const auto length = static_cast<std::size_t>(lineFeed - rest.data());
        scoreLine(rest.substr(0, length));
        rest.remove_prefix(length + 1);
    }
    return 0;
}

// The pairs of characters that the models score in some lines, as they
// read in one reading: how often each target comes after each context.
struct Pair {
    std::uint8_t context;
    std::uint8_t target;
    std::uint32_t count;
};

class PairCounter {
public:
    // Counts the pairs of `line` rotated down by `rotation`.
    void add(std::string_view line, std::int32_t rotation) {
        int context = text_model::kLineStart;
        for (const char c : line) {
            if (c == '\r') continue;
            if (!inAlphabet(c)) {
                context = text_model::kOtherByte;
                continue;
            }
            int index = static_cast<unsigned char>(c) - kFirstCode - rotation;
            if (index < 0) index += kAlphabetSize;
            seen_[static_cast<std::size_t>(index)] = true;
            if (context != 1 + index) count(context, index);
            context = 1 + index;
        }
        count(context, text_model::kLineEnd);
    }
    // The pairs counted since the last call, and no more counted.
    std::vector<Pair> take() {
        std::vector<Pair> pairs;
        pairs.swap(pairs_);
        for (const Pair& pair : pairs) index_[pair.context][pair.target] = 0;
        scored_ = 0;
        return pairs;
    }
    std::size_t scored() const { return scored_; }
    std::size_t kinds() const {
        return static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), true));
    }

private:
    void count(int context, int target) {
        auto& at = index_[static_cast<std::size_t>(context)][static_cast<std::size_t>(target)];
        if (at == 0) {
            pairs_.push_back(
                {static_cast<std::uint8_t>(context), static_cast<std::uint8_t>(target), 0});
            at = static_cast<std::uint32_t>(pairs_.size());
        }
        ++pairs_[at - 1].count;
        ++scored_;
    }
    // 1 + where a pair is in pairs_, or 0.
    std::array<std::array<std::uint32_t, text_model::kTargets>, text_model::kContexts> index_{};
    std::vector<Pair> pairs_;
    std::array<bool, kAlphabetSize> seen_{};
    std::size_t scored_ = 0;
};

// What `pairs` cost with every character rotated up by `rotation` more, in
// the cheapest scoring.
std::int64_t rotatedCost(const std::vector<Pair>& pairs, int rotation) {
    using text_model::kCost;
    auto up = [&](int index) {
        return index + rotation < kAlphabetSize ? index + rotation
                                                : index + rotation - kAlphabetSize;
    };
    ModelCosts cost{};
    for (const Pair& pair : pairs) {
        const int from =
            pair.context == text_model::kLineStart || pair.context == text_model::kOtherByte
                ? pair.context
                : 1 + up(pair.context - 1);
        const int to = pair.target == text_model::kLineEnd ? pair.target : up(pair.target);
        const std::int64_t n = pair.count;
        cost[0] += n * kCost[text_model::kText][from][to];
        const bool fromCharacter = from != text_model::kLineStart && from != text_model::kOtherByte;
        const bool toCharacter = to != text_model::kLineEnd;
        cost[1] += n * kCost[text_model::kTables][from][to];
        for (std::size_t s = 0; s < kSeparatorCount; ++s) {
            const int f =
                fromCharacter ? 1 + kSwaps.index[s][static_cast<std::size_t>(from - 1)] : from;
            const int t = toCharacter ? kSwaps.index[s][static_cast<std::size_t>(to)] : to;
            cost[2 + s] += n * kCost[text_model::kTables][f][t];
        }
    }
    return *std::min_element(cost.begin(), cost.end());
}

// Whether some rotation of `pairs` (`scored` of them) other than none looks
// more like text, by kBetterRotation bits a pair or more.
bool anotherRotationLooksBetter(const std::vector<Pair>& pairs, std::size_t scored, double by) {
    const std::int64_t itself = rotatedCost(pairs, 0);
    const auto enough =
        static_cast<std::int64_t>(by * text_model::kUnitsPerBit * static_cast<double>(scored));
    const auto likeText = static_cast<std::int64_t>(kRotationLikeText * text_model::kUnitsPerBit *
                                                    static_cast<double>(scored));
    for (int rotation = 1; rotation < kAlphabetSize; ++rotation) {
        const std::int64_t cost = rotatedCost(pairs, rotation);
        if (cost + enough < itself && cost <= likeText) return true;
    }
    return false;
}

// How `reading` of the sample's lines reads: how many distinct characters
// it has, and whether its lines of some length, rotated alike, look more
// like text rotated some other way. Then the reading is not the text: some
// of its lines are, or none, and the sample is rotated as no reading
// rotates it (enciphered twice, or for two games).
struct ReadingCheck {
    std::size_t kinds = 0;
    bool rotatedOtherwise = false;
};

ReadingCheck checkReading(std::string_view sample, bool wholeInput, Reading reading) {
    std::array<std::vector<std::string_view>, kAlphabetSize + 1> byKey;
    forEachLine(sample, wholeInput, [&](std::string_view line) {
        const auto carriageReturns =
            static_cast<std::size_t>(std::count(line.begin(), line.end(), '\r'));
        byKey[static_cast<std::size_t>(lineKey(line.size() - carriageReturns))].push_back(line);
    });
    ReadingCheck check;
    PairCounter counter;
    for (std::size_t key = 0; key < byKey.size(); ++key) {
        const std::int32_t rotation = rotationOf(reading, static_cast<std::int32_t>(key));
        for (const std::string_view line : byKey[key]) counter.add(line, rotation);
    }
    check.kinds = counter.kinds();
    const std::size_t all = counter.scored();
    check.rotatedOtherwise = anotherRotationLooksBetter(counter.take(), all, 0);
    for (std::size_t key = 0; key < byKey.size() && !check.rotatedOtherwise; ++key) {
        const std::int32_t rotation = rotationOf(reading, static_cast<std::int32_t>(key));
        for (const std::string_view line : byKey[key]) counter.add(line, rotation);
        const std::size_t scored = counter.scored();
        const std::vector<Pair> pairs = counter.take();
        check.rotatedOtherwise = scored >= kMinGroupCharacters && scored * kGroupShare >= all &&
                                 pairs.size() >= kMinGroupPairs &&
                                 anotherRotationLooksBetter(pairs, scored, kBetterRotation);
    }
    return check;
}

}  // namespace

Identification identify(std::string_view sample, bool wholeInput) {
    Scores scores;
    const std::size_t unfinished =
        forEachLine(sample, wholeInput, [&](std::string_view line) { scoreLine(line, scores); });

    Identification result;
    // A reading costs what the model that finds it the more likely says.
    std::array<std::int64_t, kCandidateCount> cost{};
    for (std::size_t r = 0; r < kCandidateCount; ++r) {
        cost[r] = *std::min_element(scores.cost[r].begin(), scores.cost[r].end());
    }
    std::size_t best = 0;
    for (std::size_t r = 1; r < kReadingCount; ++r) {
        if (cost[r] < cost[best]) best = r;
    }
    result.best = kReadings[best];
    auto bitsOver = [&](std::size_t r) {
        return static_cast<double>(cost[r] - cost[best]) / text_model::kUnitsPerBit;
    };
    if (scores.characters > 0) {
        result.bitsPerCharacter = static_cast<double>(cost[best]) / text_model::kUnitsPerBit /
                                  static_cast<double>(scores.characters);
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
    // A text enciphered twice that reads otherwise than the best on some
    // lines, and is not beaten there by enough.
    bool twice = false;
    for (std::size_t t = kReadingCount; t < kCandidateCount; ++t) {
        const std::size_t evidence = scores.evidence[best][t];
        if (evidence > 0 && (bitsOver(t) < kMinBitsOverTwice ||
                             bitsOver(t) < kMinMarginOverTwice * static_cast<double>(evidence))) {
            twice = true;
        }
    }
    result.next = kReadings[next];
    result.evidence = scores.evidence[best][next];
    if (result.evidence > 0) result.margin = bitsOver(next) / static_cast<double>(result.evidence);

    const auto controls =
        static_cast<std::size_t>(std::count_if(sample.begin(), sample.end(), [](char c) {
            const auto code = static_cast<unsigned char>(c);
            return (code < kFirstCode && c != '\t' && c != '\n' && c != '\r') || code == 127;
        }));
    const ReadingCheck check = checkReading(sample, wholeInput, result.best);
    result.kinds = check.kinds;
    const bool tooFew = scores.characters < kMinCharacters;
    if ((tooFew || undecided) && controls * kTextBytesPerControl > sample.size()) {
        result.doubt = Identification::Doubt::notText;
    } else if (tooFew && sample.size() >= kIdentifySampleSize && unfinished > sample.size() / 2) {
        // Most of a whole sample is the start of a line whose length, and
        // so whose shift, is not known.
        result.doubt = Identification::Doubt::longLine;
    } else if (tooFew) {
        result.doubt = Identification::Doubt::tooShort;
    } else if (result.kinds < kMinKinds) {
        result.doubt = Identification::Doubt::fewKinds;
    } else if (check.rotatedOtherwise || twice) {
        result.doubt = Identification::Doubt::rotatedOtherwise;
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
    case Doubt::longLine:
        return "not recognised (a line longer than the " +
               std::to_string(kIdentifySampleSize >> 10) + " KiB sample)";
    case Doubt::fewKinds:
        return "not recognised (too few distinct characters)";
    case Doubt::rotatedOtherwise:
        return "not recognised (rotated as no game rotates it)";
    case Doubt::undecided:
        return "not recognised (" + std::string(readingName(identification.best)) + " or " +
               std::string(readingName(identification.next)) + ")";
    }
    return "";
}

}  // namespace tessolin
