// How well identification tells plain text from each game's cipher, on
// real texts that nobody wrote for this project and that the model was not
// made from: source code, documentation, configuration files, tables and
// change logs found on the machine, and generated lines shaped like game
// data. Each sample is taken plain and enciphered for each game by the
// project's own pass. The aims: never a wrong verdict; at most 1 % "not
// recognised" among samples of 10 lines or more with 200 printable
// characters or more; random bytes never recognised. The figures are
// printed for the README.
#include "cipher_pass.h"
#include "generated_tables.h"
#include "identify.h"
#include "line_cipher.h"
#include "pass_in_memory.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tessolin {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::size_t, 6> kSampleLines = {1, 3, 10, 30, 100, 400};

// Where texts of each kind lie on a Debian 12 machine with the test
// packages (scripts/deps.sh test): how many files to take of each.
struct Place {
    const char* kind;
    const char* folder;
    std::size_t files;
};
constexpr Place kPlaces[] = {
    {"C and C++ headers", "/usr/include", 160},
    {"documentation and change logs", "/usr/share/doc", 160},
    {"configuration files", "/etc", 100},
    {"Perl modules and tables", "/usr/share/perl", 120},
    {"Python modules", "/usr/lib/python3.11", 120},
    {"Python modules", "/usr/lib/python3", 40},
};
// Fewer texts than this of a kind, or in all, is no corpus to judge by.
constexpr std::size_t kMinFilesOfAKind = 30;
constexpr std::size_t kMinFiles = 450;

constexpr std::size_t kFilesOfATree = 3;
constexpr std::size_t kReadLimit = std::size_t{256} << 10;

using test_support::enciphered;

// A file's first 256 KiB, gzip's output for a compressed one.
std::string contentOf(const fs::path& path) {
    if (path.extension() == ".gz") {
        // The name goes to the shell in quotes, which it may not hold.
        if (path.string().find('\'') != std::string::npos) return {};
        const std::string command = "gzip -dc '" + path.string() + "' 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return {};
        std::string text;
        char buffer[65536];
        for (std::size_t n;
             text.size() < kReadLimit && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, n);
        }
        ::pclose(pipe);
        return text;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(kReadLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Text: no NUL, and nearly all of it printable ASCII, tabs and line ends.
bool isText(const std::string& content) {
    if (content.empty() || content.find('\0') != std::string::npos) return false;
    const auto plain = std::count_if(content.begin(), content.end(), [](char c) {
        return inAlphabet(c) || c == '\t' || c == '\n' || c == '\r';
    });
    return static_cast<double>(plain) >= 0.97 * static_cast<double>(content.size());
}

std::vector<std::string> linesOf(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Text {
    std::string kind;
    std::string name;
    std::vector<std::string> lines;
};

// Mostly random characters (a key, a list of hashes, a table of character
// codes), which the aim for "not recognised" is not about, though they must
// never be read wrong either: hexadecimal numbers, or the characters'
// entropy near the most that the characters the text uses could have, as
// in base64, at 0.97 to 1. Prose, source code, configuration files and tables
// of names and numbers have 0.75 to 0.95.
constexpr double kRandomEvenness = 0.96;

// The entropy of the text's characters over log2 of how many kinds of
// character make up at least a thousandth of it each.
double evenness(const std::string& content) {
    std::array<std::size_t, 256> counts{};
    for (const char c : content) ++counts[static_cast<unsigned char>(c)];
    double bits = 0;
    std::size_t kinds = 0;
    for (const std::size_t n : counts) {
        if (n == 0) continue;
        const double p = static_cast<double>(n) / static_cast<double>(content.size());
        bits -= p * std::log2(p);
        if (1000 * n >= content.size()) ++kinds;
    }
    return kinds < 2 ? 0 : bits / std::log2(static_cast<double>(kinds));
}

// A table of hexadecimal numbers (character codes, hashes): nearly all its
// characters but spaces and punctuation hexadecimal digits, one in ten or
// more of them a letter A to F.
bool isHexadecimal(const std::string& content) {
    std::size_t digits = 0;
    std::size_t letters = 0;
    std::size_t others = 0;
    for (const char c : content) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
            ++letters;
        } else if ((c >= 'G' && c <= 'Z') || (c >= 'g' && c <= 'z')) {
            ++others;
        }
    }
    const std::size_t hex = digits + letters;
    return hex >= 9 * others && letters * 10 >= hex && hex > 0;
}

bool mostlyRandom(const std::string& content) {
    return evenness(content) >= kRandomEvenness || isHexadecimal(content);
}

// The model's own texts, which the corpus must not hold.
std::set<std::string> modelTexts() {
    std::set<std::string> texts;
    for (const auto& entry : fs::directory_iterator(fs::path(SKARNVELD_MODEL_TEXTS))) {
        texts.insert(contentOf(entry.path()));
    }
    return texts;
}

std::vector<Text> realTexts(std::mt19937& random) {
    const std::set<std::string> excluded = modelTexts();
    std::vector<Text> texts;
    for (const Place& place : kPlaces) {
        std::vector<fs::path> files;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(
                 place.folder, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file(error) && !it->is_symlink(error) &&
                it->file_size(error) >= 512) {
                files.push_back(it->path());
            }
        }
        std::sort(files.begin(), files.end());
        std::shuffle(files.begin(), files.end(), random);
        std::size_t taken = 0;
        // Many kinds rather than many of one: a tree of a thousand tables
        // made by one script, or one package's headers, gives a few; each
        // file at the top is a tree of its own.
        std::map<fs::path, std::size_t> fromTree;
        auto treeOf = [&](const fs::path& file) {
            const fs::path relative = file.lexically_relative(place.folder);
            if (!relative.has_parent_path()) return relative;
            fs::path tree;
            for (const fs::path& part : relative.parent_path()) {
                tree /= part;
                if (std::distance(tree.begin(), tree.end()) == 2) break;
            }
            return tree;
        };
        for (const fs::path& file : files) {
            if (taken == place.files) break;
            if (fromTree[treeOf(file)] == kFilesOfATree) continue;
            const std::string content = contentOf(file);
            if (!isText(content) || excluded.contains(content)) continue;
            ++fromTree[treeOf(file)];
            std::vector<std::string> lines = linesOf(content);
            if (lines.size() < 3) continue;
            texts.push_back({place.kind, file.string(), std::move(lines)});
            ++taken;
        }
    }
    return texts;
}

// Lines shaped like game data: names, numbers and separators, in the
// forms data files take (delimited records, keys and values, columns,
// section headings), with a few comments.
std::vector<Text> gameShapedTexts(std::mt19937& random) {
    const std::vector<std::string> syllables = {"ka", "vor",  "len", "mar", "tis", "ol", "dre",
                                                "un", "brak", "sel", "ith", "gor", "an", "fen",
                                                "ro", "quel", "ash", "tor", "ny",  "vel"};
    const std::vector<std::string> ranks = {"Lt.", "Capt.", "Sgt.", "Maj.", "Col.", "Pvt."};
    const std::vector<std::string> kinds = {"Rifle",  "Mortar",  "Lancer", "Scout",
                                            "Sapper", "Battery", "Guard",  "Cavalry"};
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    auto name = [&] {
        std::string word = pick(syllables) + pick(syllables);
        if (random() % 2 == 0) word += pick(syllables);
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        return word;
    };
    auto number = [&](unsigned limit) { return std::to_string(random() % limit); };
    std::vector<Text> texts;
    for (int file = 0; file < 40; ++file) {
        Text text{"generated game data", "generated " + std::to_string(file), {}};
        const int form = file % 5;
        for (int line = 0; line < 600; ++line) {
            std::string l;
            switch (form) {
            case 0:
                l = number(100) + "," + name() + " " + pick(kinds) + "," + number(400) + "," +
                    number(12) + "," + number(100) + "." + number(100);
                break;
            case 1:
                l = line % 8 == 0
                        ? std::string("[") + pick(kinds) + " " + number(30) + "]"
                        : pick(kinds) + "_" + number(9) + "=" + name() + ";" + number(999);
                break;
            case 2: {
                std::ostringstream out;
                out << std::left << std::setw(4) << number(99) << std::setw(7) << pick(ranks)
                    << std::setw(16 + file % 3) << name() << std::right << std::setw(5)
                    << number(500) << std::setw(5) << number(100) << "  "
                    << static_cast<char>('A' + random() % 6);
                l = out.str();
                break;
            }
            case 3:
                l = line % 20 == 0
                        ? std::string("; ") + name() + " " + pick(kinds) + " of " + name()
                        : pick(ranks) + " " + name() + "|" + number(9999) + "|" + number(60) + "|" +
                              pick(kinds);
                break;
            default:
                l = name() + " " + name() + "\t" + number(2000) + "\t" + number(50) + "\t" +
                    pick(kinds);
                break;
            }
            text.lines.push_back(l);
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

struct Tally {
    std::size_t samples = 0;
    std::size_t wrong = 0;
    std::size_t notRecognised = 0;
    // Of 10 lines or more with 200 printable characters or more, and not
    // mostly random characters.
    std::size_t judged = 0;
    std::size_t random = 0;  // as those, but mostly random characters
    std::size_t judgedNotRecognised = 0;
};

std::size_t printable(const std::string& sample) {
    return static_cast<std::size_t>(std::count_if(sample.begin(), sample.end(), inAlphabet));
}

// The verdict the program gives on `bytes` as a file: its first 64 KiB.
Identification identifyAsAFile(const std::string& bytes) {
    const bool whole = bytes.size() <= kIdentifySampleSize;
    return identify(std::string_view(bytes).substr(0, kIdentifySampleSize), whole);
}

std::string percent(std::size_t part, std::size_t whole) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(2)
        << (whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole))
        << " %";
    return out.str();
}

TEST(IdentifyCorpus, NeverWrongRarelyUnsureAndRandomBytesNotRecognised) {
    std::mt19937 random(31);
    std::vector<Text> texts = realTexts(random);
    std::map<std::string, std::size_t> filesOfKind;
    for (const Text& text : texts) ++filesOfKind[text.kind];
    for (const Place& place : kPlaces) {
        ASSERT_GE(filesOfKind[place.kind], kMinFilesOfAKind)
            << "too few texts under " << place.folder << " for a corpus: " << place.kind;
    }
    ASSERT_GE(texts.size(), kMinFiles) << "too few texts on this machine for a corpus";
    for (Text& text : gameShapedTexts(random)) texts.push_back(std::move(text));

    std::map<std::size_t, Tally> bySize;
    std::vector<std::string> failures;
    for (const Text& text : texts) {
        for (const std::size_t lines : kSampleLines) {
            if (text.lines.size() < lines) continue;
            const std::size_t start = random() % (text.lines.size() - lines + 1);
            std::string plain;
            for (std::size_t i = start; i < start + lines; ++i) plain += text.lines[i] + "\n";
            for (const Reading truth : kReadings) {
                const std::string sample =
                    truth == Reading::plain ? plain : enciphered(plain, gameOf(truth));
                const Identification found = identifyAsAFile(sample);
                Tally& tally = bySize[lines];
                ++tally.samples;
                const bool large = lines >= 10 && printable(plain) >= 200;
                const bool judged = large && !mostlyRandom(plain);
                tally.judged += judged ? 1 : 0;
                tally.random += large && !judged ? 1 : 0;
                if (!found.recognised()) {
                    ++tally.notRecognised;
                    if (judged) {
                        ++tally.judgedNotRecognised;
                        if (failures.size() < 40) {
                            failures.push_back(
                                "not recognised: " + text.name + " (" + std::to_string(lines) +
                                " lines from " + std::to_string(start + 1) + ", " +
                                std::string(readingName(truth)) + "): " + verdictText(found));
                        }
                    }
                } else if (found.best != truth) {
                    ++tally.wrong;
                    failures.push_back("WRONG: " + text.name + " (" + std::to_string(lines) +
                                       " lines from " + std::to_string(start + 1) + ", " +
                                       std::string(readingName(truth)) +
                                       "): " + verdictText(found));
                }
            }
        }
    }

    // Random bytes, of sizes from a few bytes to a whole sample and more.
    Tally randomTally;
    for (const std::size_t size :
         std::array<std::size_t, 8>{16, 64, 256, 1024, 4096, 16384, 65536, 200000}) {
        for (int seed = 0; seed < (size <= 4096 ? 200 : 20); ++seed) {
            std::string bytes(size, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            const Identification found = identifyAsAFile(bytes);
            ++randomTally.samples;
            if (found.recognised()) {
                ++randomTally.wrong;
                failures.push_back("random bytes recognised (" + std::to_string(size) +
                                   " bytes): " + verdictText(found));
            }
        }
    }

    std::ostringstream report;
    report << "corpus: " << texts.size() << " texts (";
    for (const auto& [kind, files] : filesOfKind) report << files << " " << kind << ", ";
    report << "40 generated game data)\n";
    report << "| lines | samples | wrong | not recognised |\n|---|---|---|---|\n";
    Tally all;
    for (const auto& [lines, tally] : bySize) {
        report << "| " << lines << " | " << tally.samples << " | " << tally.wrong << " | "
               << tally.notRecognised << " (" << percent(tally.notRecognised, tally.samples)
               << ") |\n";
        all.samples += tally.samples;
        all.wrong += tally.wrong;
        all.judged += tally.judged;
        all.judgedNotRecognised += tally.judgedNotRecognised;
        all.random += tally.random;
    }
    report << "10 lines or more with 200 printable characters or more: " << all.judged
           << " samples, " << all.judgedNotRecognised << " not recognised ("
           << percent(all.judgedNotRecognised, all.judged) << "), besides " << all.random
           << " of mostly random characters\n";
    report << "random bytes: " << randomTally.samples << " samples, " << randomTally.wrong
           << " recognised\n";
    std::cout << report.str();
    for (const std::string& failure : failures) std::cout << failure << "\n";

    EXPECT_EQ(all.wrong, 0U);
    EXPECT_LE(100 * all.judgedNotRecognised, all.judged);
    EXPECT_EQ(randomTally.wrong, 0U);
}

// The verdict on `bytes` is right: the reading it names gives back `plain`
// (a file enciphered twice may be enciphered once for another game, when
// the shifts of its lines add up to that game's), or it is not recognised.
bool rightOrNotRecognised(const Identification& found, const std::string& bytes,
                          const std::string& plain) {
    if (!found.recognised()) return true;
    // The pass's output has CR LF line ends.
    const std::string lines = test_support::passed(CipherDirection::encrypt, 0, plain);
    if (found.best == Reading::plain) return bytes == lines;
    return test_support::passed(CipherDirection::decrypt, gameOf(found.best), bytes) == lines;
}

struct Figures {
    std::size_t samples = 0;
    std::size_t wrong = 0;
    std::size_t notRecognised = 0;
};

std::vector<generated_tables::Table> corpusTables(std::mt19937& random) {
    std::vector<generated_tables::Table> tables;
    for (int i = 0; i < 2400; ++i) tables.push_back(generated_tables::table(random));
    tables.push_back({"the semicolon digits that the text model alone took for Quendric's", 24,
                      generated_tables::kSemicolonDigits});
    for (const std::size_t columns : {8U, 12U, 16U, 20U}) {
        for (const std::size_t rows : {10U, 30U, 100U}) {
            tables.push_back({std::to_string(columns) + " columns of flags, comma", rows,
                              generated_tables::commaFlags(random, rows, columns)});
        }
    }
    return tables;
}

// Tables of numbers of many shapes (tests/generated_tables.h), each as a
// whole file, plain and enciphered for each game.
// The aims: never a wrong verdict; at most 5 % not recognised among tables
// of 10 rows or more.
TEST(IdentifyCorpus, TablesNeverWrongRarelyUnsure) {
    std::mt19937 random(1789);
    const std::vector<generated_tables::Table> tables = corpusTables(random);

    std::map<std::size_t, Figures> byRows;  // by the least rows of a bucket
    auto bucket = [](std::size_t rows) -> std::size_t {
        return rows < 10 ? 1 : rows < 30 ? 10 : rows < 100 ? 30 : 100;
    };
    std::map<std::string, std::size_t> reasons;
    std::vector<std::string> failures;
    for (const generated_tables::Table& table : tables) {
        for (const Reading truth : kReadings) {
            const std::string bytes =
                truth == Reading::plain ? table.text : enciphered(table.text, gameOf(truth));
            const Identification found = identifyAsAFile(bytes);
            Figures& figures = byRows[bucket(table.rows)];
            ++figures.samples;
            if (!found.recognised()) {
                ++figures.notRecognised;
                if (table.rows >= 10) {
                    const std::string verdict = verdictText(found);
                    ++reasons[verdict.substr(verdict.find('('))];
                    if (failures.size() < 40) {
                        failures.push_back("not recognised: " + table.shape + ", " +
                                           std::to_string(table.rows) + " rows, " +
                                           std::string(readingName(truth)) + ": " + verdict);
                    }
                }
            } else if (found.best != truth) {
                ++figures.wrong;
                failures.insert(failures.begin(),
                                "WRONG: " + table.shape + ", " + std::to_string(table.rows) +
                                    " rows, " + std::string(readingName(truth)) + ": " +
                                    verdictText(found) + "\n" + table.text.substr(0, 200));
            }
        }
    }

    std::ostringstream report;
    report << "tables: " << tables.size() << ", each plain and enciphered for each game\n";
    report << "| rows | samples | wrong | not recognised |\n|---|---|---|---|\n";
    Figures all;
    Figures large;
    for (const auto& [rows, figures] : byRows) {
        report << "| "
               << (rows == 1    ? "3 to 9"
                   : rows == 10 ? "10 to 29"
                   : rows == 30 ? "30 to 99"
                                : "100 to 300")
               << " | " << figures.samples << " | " << figures.wrong << " | "
               << figures.notRecognised << " (" << percent(figures.notRecognised, figures.samples)
               << ") |\n";
        all.samples += figures.samples;
        all.wrong += figures.wrong;
        if (rows >= 10) {
            large.samples += figures.samples;
            large.notRecognised += figures.notRecognised;
        }
    }
    report << "10 rows or more: " << large.samples << " samples, " << large.notRecognised
           << " not recognised (" << percent(large.notRecognised, large.samples) << ")\n";
    for (const auto& [reason, count] : reasons) report << "  " << count << " " << reason << "\n";
    std::cout << report.str();
    for (const std::string& failure : failures) std::cout << failure << "\n";

    EXPECT_EQ(all.wrong, 0U);
    EXPECT_LE(20 * large.notRecognised, large.samples);
}

// The same tables enciphered twice (--force), for a game and then for
// another or the same: never named for a game that does not give back the
// plain text. The hard ones are tables of lines of mostly one length, on
// which the two shifts add up to a reading's, with a few short lines of
// other lengths.
TEST(IdentifyCorpus, TablesEncipheredTwiceAreNeverNamedWrong) {
    std::mt19937 random(1789);
    const std::vector<generated_tables::Table> tables = corpusTables(random);
    Figures twice;
    std::vector<std::string> failures;
    for (const generated_tables::Table& table : tables) {
        const auto first = static_cast<std::int32_t>(1 + random() % 3);
        const auto second = static_cast<std::int32_t>(1 + random() % 3);
        const std::string bytes = enciphered(enciphered(table.text, first), second);
        const Identification found = identifyAsAFile(bytes);
        ++twice.samples;
        twice.notRecognised += found.recognised() ? 0U : 1U;
        if (!rightOrNotRecognised(found, bytes, table.text)) {
            ++twice.wrong;
            failures.insert(failures.begin(), "WRONG, enciphered for " + std::to_string(first) +
                                                  " and then " + std::to_string(second) + ": " +
                                                  table.shape + ": " + verdictText(found));
        }
    }

    std::cout << "enciphered twice: " << twice.samples << " tables, " << twice.wrong << " wrong, "
              << twice.notRecognised << " not recognised\n";
    for (const std::string& failure : failures) std::cout << failure << "\n";
    EXPECT_EQ(twice.wrong, 0U);
}

}  // namespace
}  // namespace tessolin
