// Tables of numbers drawn from a seeded generator, in the shapes that game
// data mostly takes: grids of digits, flags, counts, zero-padded and decimal
// columns, codes such as A123-45, key_N=value stats, between commas,
// semicolons, bars, spaces or tabs, or in aligned columns. Not the tables
// that the model of text learnt from (model/make_text_model.py draws its
// own): other code, other names, other seeds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace generated_tables {

// A table as a file: its lines, each ended by a line feed.
struct Table {
    std::string shape;  // what it is, for a failure's message
    std::size_t rows = 0;
    std::string text;
};

// 24 rows of 14 single digits between semicolons, written by
//   python3 -c "import random;R=random.Random(1);open('h1.txt','w').write(''.join(
//     ';'.join(str(R.randint(0,9)) for _ in range(14))+'\n' for _ in range(24)))"
// which the text model alone took for a file enciphered for Quendric.
inline const std::string kSemicolonDigits =
    "2;9;1;4;1;7;7;7;6;3;1;7;0;6\n6;9;0;7;4;3;9;1;5;0;0;0;8;0\n6;3;6;0;8;3;7;7;8;3;5;3;3;7\n"
    "4;0;6;8;1;2;4;1;5;8;6;8;3;4\n4;9;7;8;6;9;0;7;3;6;6;2;5;8\n5;1;7;8;1;2;8;6;5;7;0;7;0;4\n"
    "9;9;9;6;2;2;8;3;0;3;8;8;3;6\n8;5;9;5;7;4;8;9;0;6;8;2;8;8\n3;6;0;7;5;9;8;3;8;6;7;5;6;5\n"
    "0;8;8;9;9;5;7;9;0;3;2;8;9;2\n1;8;4;0;1;2;2;6;5;4;5;0;4;5\n3;0;5;9;3;1;6;0;1;1;1;4;5;3\n"
    "0;1;8;9;9;4;7;6;1;8;6;7;8;0\n3;5;6;4;0;9;3;0;2;0;3;3;3;1\n4;5;1;3;9;1;6;7;9;3;5;2;4;4\n"
    "8;6;5;4;1;7;0;6;3;6;8;6;6;3\n1;0;8;9;6;7;7;8;3;7;6;5;9;6\n9;5;8;4;2;0;9;3;5;0;0;5;7;6\n"
    "8;9;7;0;2;5;0;8;1;1;2;5;4;5\n1;6;9;0;4;3;7;8;7;3;0;6;4;1\n5;6;5;9;8;7;4;6;8;1;8;0;8;1\n"
    "2;0;1;4;4;3;2;3;0;1;5;2;4;6\n3;1;2;2;5;7;4;1;2;2;7;3;9;9\n3;1;5;0;1;7;8;3;3;2;6;9;3;2\n";

// A comma table of 0/1 flags: `rows` rows of `columns` flags.
inline std::string commaFlags(std::mt19937& random, std::size_t rows, std::size_t columns) {
    std::string text;
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t column = 0; column < columns; ++column) {
            if (column > 0) text += ',';
            text += static_cast<char>('0' + random() % 2);
        }
        text += '\n';
    }
    return text;
}

namespace detail {

inline unsigned below(std::mt19937& random, unsigned n) {
    return static_cast<unsigned>(random() % n);
}

inline std::string padded(unsigned value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    }
    return digits;
}

inline unsigned powerOfTen(unsigned n) {
    unsigned p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

inline const std::array<const char*, 16> kStats = {"hp",  "atk", "def",  "spd", "str", "dex",
                                                   "con", "int", "wis",  "cha", "mp",  "ac",
                                                   "lvl", "xp",  "gold", "rng"};
inline const std::array<const char*, 12> kUnits = {"Harrow", "Venlo",    "Crake",   "Ostby",
                                                   "Mirren", "Tallis",   "Quorn",   "Dunmere",
                                                   "Pell",   "Ashgrove", "Fenwick", "Brae"};

// A column: a drawer of its cells, and a heading.
struct Column {
    std::function<std::string()> cell;
    std::string heading;
};

inline Column column(std::mt19937& random) {
    switch (below(random, 12)) {
    case 0:
        return {[&random] { return std::to_string(below(random, 10)); }, "d"};
    case 1:
        return {[&random] { return std::to_string(below(random, 2)); }, "flag"};
    case 2: {
        const unsigned top = powerOfTen(1 + below(random, 6));
        return {[&random, top] { return std::to_string(below(random, top)); }, "count"};
    }
    case 3: {
        const unsigned top = powerOfTen(1 + below(random, 4));
        return {[&random, top] {
                    const unsigned v = below(random, 2 * top);
                    std::string cell = v < top ? "" : "-";
                    return cell += std::to_string(v < top ? v : v - top);
                },
                "delta"};
    }
    case 4: {
        const int width = 2 + static_cast<int>(below(random, 6));
        return {[&random, width] {
                    return padded(below(random, powerOfTen(static_cast<unsigned>(width))), width);
                },
                "id"};
    }
    case 5: {
        const int places = 1 + static_cast<int>(below(random, 3));
        const unsigned top = powerOfTen(below(random, 4));
        return {[&random, places, top] {
                    return std::to_string(below(random, top)) + "." +
                           padded(below(random, powerOfTen(static_cast<unsigned>(places))), places);
                },
                "rate"};
    }
    case 6: {
        const int digits = 2 + static_cast<int>(below(random, 3));
        const int tail = 1 + static_cast<int>(below(random, 2));
        return {[&random, digits, tail] {
                    std::string code(1, static_cast<char>('A' + below(random, 26)));
                    code +=
                        padded(below(random, powerOfTen(static_cast<unsigned>(digits))), digits);
                    code += '-';
                    code += padded(below(random, powerOfTen(static_cast<unsigned>(tail))), tail);
                    return code;
                },
                "code"};
    }
    case 7:
        return {[&random] { return std::to_string(below(random, 101)) + "%"; }, "pct"};
    case 8:
        return {[&random] { return std::string(kUnits[below(random, kUnits.size())]); }, "unit"};
    case 9:
        return {[&random] {
                    char text[16];
                    std::snprintf(text, sizeof text, "%02u:%02u", below(random, 24),
                                  below(random, 60));
                    return std::string(text);
                },
                "time"};
    case 10: {
        const unsigned top = 2 + below(random, 30);
        return {[&random, top] { return std::to_string(below(random, top)); }, "n"};
    }
    default:
        return {[&random] {
                    const std::string stat = kStats[below(random, kStats.size())];
                    return stat + "_" + std::to_string(below(random, 10)) + "=" +
                           std::to_string(below(random, 250));
                },
                "stat"};
    }
}

}  // namespace detail

// One table of a shape drawn from `random`.
inline Table table(std::mt19937& random) {
    using detail::below;
    static const std::array<std::size_t, 10> kRows = {3, 5, 8, 10, 15, 25, 40, 80, 150, 300};
    static const std::array<const char*, 9> kSeparators = {",",  ";",  "|",   " ", "\t",
                                                           ", ", "; ", " | ", "  "};
    static const std::array<const char*, 6> kSeparatorNames = {"comma", "semicolon", "bar",
                                                               "space", "tab",       "spaced"};
    Table table;
    table.rows = kRows[below(random, kRows.size())];
    const unsigned form = below(random, 6);
    const std::size_t separator = below(random, kSeparators.size());
    const std::string sep = kSeparators[separator];
    const std::string sepName = kSeparatorNames[std::min<std::size_t>(separator, 5)];
    std::vector<detail::Column> columns;
    switch (form) {
    case 0:
    case 1: {  // columns of mixed kinds
        const std::size_t count = 1 + below(random, 16);
        for (std::size_t i = 0; i < count; ++i) columns.push_back(detail::column(random));
        table.shape = std::to_string(count) + " mixed columns, " + sepName;
        if (below(random, 3) == 0) {
            std::string heading;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                heading += (i > 0 ? sep : "") + columns[i].heading + std::to_string(i);
            }
            table.text += heading + "\n";
            table.shape += ", headed";
        }
        break;
    }
    case 2: {  // a grid of one kind: digits, flags, zero-padded, decimals, codes
        const detail::Column one = detail::column(random);
        const std::size_t count = 2 + below(random, 20);
        columns.assign(count, one);
        table.shape = std::to_string(count) + " columns of " + one.heading + ", " + sepName;
        break;
    }
    case 3: {  // digits or flags only
        const bool flags = below(random, 2) == 0;
        const std::size_t count = 2 + below(random, 24);
        columns.assign(count,
                       detail::Column{[&random, flags] {
                                          return std::to_string(below(random, flags ? 2 : 10));
                                      },
                                      ""});
        table.shape = std::to_string(count) +
                      (flags ? " columns of flags, " : " columns of digits, ") + sepName;
        break;
    }
    case 4: {  // key_N=value stats, a few to a line
        const std::size_t count = 1 + below(random, 6);
        for (std::size_t i = 0; i < count; ++i) {
            columns.push_back({[&random] {
                                   const std::string stat = detail::kStats[below(random, 16)];
                                   return stat + "_" + std::to_string(below(random, 20)) + "=" +
                                          std::to_string(below(random, 1000));
                               },
                               ""});
        }
        table.shape = std::to_string(count) + " key_N=value to a line, " + sepName;
        break;
    }
    default: {  // aligned columns
        const std::size_t count = 2 + below(random, 10);
        std::vector<int> widths;
        for (std::size_t i = 0; i < count; ++i) {
            const detail::Column inner = detail::column(random);
            const int width = 3 + static_cast<int>(below(random, 9));
            columns.push_back({[inner, width] {
                                   std::string cell = inner.cell();
                                   if (static_cast<int>(cell.size()) < width) {
                                       cell.insert(0, static_cast<std::size_t>(width) - cell.size(),
                                                   ' ');
                                   }
                                   return cell;
                               },
                               ""});
        }
        table.shape = std::to_string(count) + " aligned columns";
        for (std::size_t row = 0; row < table.rows; ++row) {
            std::string line;
            for (const auto& c : columns) line += c.cell();
            table.text += line + "\n";
        }
        return table;
    }
    }
    for (std::size_t row = 0; row < table.rows; ++row) {
        std::string line;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            line += (i > 0 ? sep : "") + columns[i].cell();
        }
        table.text += line + "\n";
    }
    return table;
}

}  // namespace generated_tables
