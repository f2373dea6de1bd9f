#!/usr/bin/env python3
"""Makes Tessolin's text model, tessolin/text_model_table.cpp, from the
public texts in model/texts/ (see the README for what they are and their
licence) and from tables of numbers that this script generates.

The model is two character bigram models, one of text (the texts) and one
of data tables (the generated tables: numbers, codes and names between the
usual separators, columns, keys and values); a reading is scored by the one
that finds it the more likely, so that a table of digits and semicolons is
judged against tables, where the text model finds its rotations as likely
as itself. Each is a character bigram model over the lines of a text, read as
Tessolin's pass reads them (carriage returns dropped, a line feed ends a
line): for each context (the line's start, one of the 95 printable
characters, or any other byte) the cost, in sixteenths of a bit, of each
other printable character coming next or of the line ending there. (The
same character again is left out: a run of one character is a run in every
reading of a line, and a line of "#####" says nothing of which reading is
text.) Counts are
smoothed towards the characters' overall frequencies, so that no pair
costs more than a rare character does in a rare context; a cost is at most
255 (15.9 bits), so that one odd pair weighs no more than a few ordinary
ones.

Usage: make_text_model.py [OUTPUT]   (default: tessolin/text_model_table.cpp)
The output depends on the texts alone (the tables are drawn from a seeded
generator): the same texts give the same bytes.
"""
import gzip
import math
import pathlib
import random
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TEXTS = ["jargon.txt.gz", "sqlite3.h.gz", "tzdata.zi.gz", "zone1970.tab.gz", "iso3166.tab.gz"]
# The texts that are tables, which the table model learns from as well.
DATA_TEXTS = ["zone1970.tab.gz", "iso3166.tab.gz"]
DEFAULT_OUTPUT = ROOT / "tessolin" / "text_model_table.cpp"

ALPHABET = 95  # codes 32 to 126
LINE_START = 0  # contexts: 0 the line's start, 1 + index a printable, 96 any other byte
OTHER = ALPHABET + 1
CONTEXTS = ALPHABET + 2
LINE_END = ALPHABET  # targets: index of a printable, or 95 the line's end
TARGETS = ALPHABET + 1
# How many of a context's counts the classes' model weighs in its estimate.
SMOOTHING = 400.0
UNITS_PER_BIT = 16
MAX_COST = 255

# The generated tables: how many, and the seed they are drawn from.
TABLES = 600
TABLE_SEED = 20240611

WORD_PARTS = ["al", "ber", "cor", "dan", "el", "fro", "gil", "hat", "ir", "jun",
              "kel", "lo", "mes", "nor", "os", "pra", "qui", "ras", "sto", "tum",
              "ul", "ven", "wil", "xa", "yor", "zed"]


def table_word(rng):
    word = "".join(rng.choice(WORD_PARTS) for _ in range(rng.randint(1, 3)))
    style = rng.randrange(4)
    if style == 1:
        return word.capitalize()
    if style == 2:
        return word.upper()
    return word


def column_maker(rng):
    """A function that draws the values of one column of a table."""
    kind = rng.randrange(14)
    if kind == 0:  # single digits
        return lambda: str(rng.randint(0, 9))
    if kind == 1:  # flags
        return lambda: str(rng.randint(0, 1))
    if kind == 2:  # counts of some size
        top = 10 ** rng.randint(1, 7)
        return lambda: str(rng.randrange(top))
    if kind == 3:  # signed
        top = 10 ** rng.randint(1, 5)
        return lambda: str(rng.randrange(-top, top))
    if kind == 4:  # zero-padded
        width = rng.randint(2, 8)
        return lambda: str(rng.randrange(10 ** width)).zfill(width)
    if kind == 5:  # decimals
        places = rng.randint(1, 4)
        top = 10 ** rng.randint(0, 5)
        sign = rng.random() < 0.3
        return lambda: f"{rng.uniform(-top if sign else 0, top):.{places}f}"
    if kind == 6:  # codes such as A123-45
        letters = rng.randint(1, 3)
        digits = rng.randint(1, 5)
        tail = rng.randint(0, 3)
        dash = rng.choice("-_/.")

        def code():
            text = "".join(chr(65 + rng.randrange(26)) for _ in range(letters))
            text += str(rng.randrange(10 ** digits)).zfill(digits)
            if tail:
                text += dash + str(rng.randrange(10 ** tail)).zfill(tail)
            return text
        return code
    if kind == 7:  # dates and times
        form = rng.randrange(4)

        def when():
            y, m, d = rng.randint(1950, 2049), rng.randint(1, 12), rng.randint(1, 28)
            h, mi, se = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
            return [f"{y}-{m:02}-{d:02}", f"{h:02}:{mi:02}", f"{h:02}:{mi:02}:{se:02}",
                    f"{d:02}/{m:02}/{y}"][form]
        return when
    if kind == 8:  # percentages
        return lambda: f"{rng.randint(0, 100)}%"
    if kind == 9:  # names
        return lambda: table_word(rng)
    if kind == 10:  # quoted names
        return lambda: '"' + table_word(rng) + '"'
    if kind == 11:  # one value of a few
        values = [table_word(rng) for _ in range(rng.randint(2, 6))]
        return lambda: rng.choice(values)
    if kind == 12:  # small numbers
        top = rng.randint(2, 40)
        return lambda: str(rng.randint(0, top))
    top = rng.choice([100, 256, 1000, 65536])  # numbers with a unit or sign
    unit = rng.choice(["", "", "+", "x", "kg", "m", "s"])
    return lambda: str(rng.randrange(top)) + unit


def table(rng):
    """One generated data table, as lines. Its columns are separated by
    commas, spaces or tabs: identification reads a table with semicolons or
    bars between its columns as one with commas (text_model.h)."""
    rows = rng.randint(5, 200)
    form = rng.randrange(10)
    lines = []
    if rng.random() < 0.3:
        for _ in range(rng.randint(1, 3)):
            lines.append(rng.choice(["# ", "; ", "// ", "-- "]) + " ".join(
                table_word(rng) for _ in range(rng.randint(1, 6))))
    if form <= 5:  # delimited columns
        sep = rng.choice([",", ",", ", ", " ", "\t", "  "])
        columns = [column_maker(rng) for _ in range(rng.randint(1, 24))]
        if rng.random() < 0.4:
            lines.append(sep.join(table_word(rng) for _ in columns))
        for _ in range(rows):
            lines.append(sep.join(column() for column in columns))
    elif form == 6:  # aligned columns
        columns = [(column_maker(rng), rng.randint(2, 12), rng.random() < 0.7)
                   for _ in range(rng.randint(2, 12))]
        for _ in range(rows):
            cells = []
            for column, width, right in columns:
                value = column()
                cells.append(value.rjust(width) if right else value.ljust(width))
            lines.append(" ".join(cells).rstrip())
    elif form == 7:  # keys and values
        keys = [table_word(rng).lower() for _ in range(rng.randint(1, 12))]
        values = [column_maker(rng) for _ in keys]
        numbered = rng.random() < 0.5
        between = rng.choice(["=", " = ", ": ", "\t", " "])
        joiner = rng.choice([None, ",", " ", "&"])
        for row in range(rows):
            pairs = []
            for n, key in enumerate(keys):
                name = f"{key}_{rng.randint(0, 99)}" if numbered else key
                pairs.append(name + between + values[n]())
            if joiner is None:
                lines.extend(pairs)
            else:
                lines.append(joiner.join(pairs))
            if joiner is None and rng.random() < 0.1:
                lines.append("[" + table_word(rng) + "]")
    elif form == 8:  # records in brackets
        columns = [column_maker(rng) for _ in range(rng.randint(1, 10))]
        opening, closing = rng.choice([("[", "]"), ("(", ")"), ("{", "}")])
        for _ in range(rows):
            lines.append(opening + ", ".join(column() for column in columns) + closing + ",")
    else:  # numbered lines of values
        columns = [column_maker(rng) for _ in range(rng.randint(1, 8))]
        sep = rng.choice([" ", "\t", ","])
        start = rng.randint(0, 1000)
        for row in range(rows):
            lines.append(str(start + row) + sep + sep.join(column() for column in columns))
    return lines


def tables():
    """The generated tables, as one text."""
    rng = random.Random(TABLE_SEED)
    lines = []
    for _ in range(TABLES):
        lines.extend(table(rng))
    return ("\n".join(lines) + "\n").encode()


def lines_of(data):
    """The lines as the pass reads them."""
    parts = data.replace(b"\r", b"").split(b"\n")
    if parts and parts[-1] == b"":
        parts.pop()
    return parts


def count(texts):
    pairs = [[0] * TARGETS for _ in range(CONTEXTS)]
    for data in texts:
        for line in lines_of(data):
            context = LINE_START
            for byte in line:
                if 32 <= byte <= 126:
                    index = byte - 32
                    # A character again is the same in every reading of a
                    # line: it is not scored, and not counted.
                    if context != 1 + index:
                        pairs[context][index] += 1
                    context = 1 + index
                else:
                    context = OTHER
            pairs[context][LINE_END] += 1
    return pairs


def character_class(index):
    """The class of a printable character (its index from the space)."""
    c = chr(32 + index)
    if c == " ":
        return 0
    if c.islower():
        return 1
    if c.isupper():
        return 2
    if c.isdigit():
        return 3
    return 4


CLASSES = 5


def context_class(context):
    if context == LINE_START:
        return CLASSES
    if context == OTHER:
        return CLASSES + 1
    return character_class(context - 1)


def target_class(target):
    return CLASSES if target == LINE_END else character_class(target)


def costs(pairs):
    """Each pair's count, smoothed towards what the classes of the two
    characters say: a pair never seen, such as a comma before a digit, costs
    about what the pairs of its classes cost, not what a rare character costs."""
    class_pairs = [[0] * (CLASSES + 1) for _ in range(CLASSES + 2)]
    totals = [sum(column) for column in zip(*pairs)]
    class_totals = [0] * (CLASSES + 1)
    for context, row in enumerate(pairs):
        for target, n in enumerate(row):
            class_pairs[context_class(context)][target_class(target)] += n
    for target, n in enumerate(totals):
        class_totals[target_class(target)] += n
    members = [0] * (CLASSES + 1)
    for target in range(TARGETS):
        members[target_class(target)] += 1
    table = []
    for context, row in enumerate(pairs):
        classes = class_pairs[context_class(context)]
        classes_seen = sum(classes)
        seen = sum(row)
        cells = []
        for target, n in enumerate(row):
            c = target_class(target)
            # The chance of the target's class after the context's, and of
            # the target within its class; every one has some chance.
            of_class = (classes[c] + 1) / (classes_seen + CLASSES + 1)
            in_class = (totals[target] + 1) / (class_totals[c] + members[c])
            chance = (n + SMOOTHING * of_class * in_class) / (seen + SMOOTHING)
            cells.append(min(MAX_COST, round(-math.log2(chance) * UNITS_PER_BIT)))
        table.append(cells)
    return table


def source(tables):
    rows = []
    for model, table in enumerate(tables):
        rows.append("    {")
        for context, row in enumerate(table):
            cells = ", ".join(str(cost) for cost in row)
            rows.append(f"        {{{cells}}},  // {MODEL_NAMES[model]} {context}")
        rows.append("    },")
    return (
        "// Made by model/make_text_model.py from the texts in model/texts/ and the\n"
        "// tables it generates; do not edit.\n"
        "// clang-format off\n"
        '#include "text_model.h"\n'
        "\n"
        "namespace tessolin::text_model {\n"
        "\n"
        "const std::uint8_t kCost[kModels][kContexts][kTargets] = {\n"
        + "\n".join(rows)
        + "\n};\n"
        "\n"
        "}  // namespace tessolin::text_model\n"
        "// clang-format on\n"
    )


MODEL_NAMES = ["text", "tables"]


def main():
    output = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_OUTPUT
    texts = [gzip.decompress((ROOT / "model" / "texts" / name).read_bytes()) for name in TEXTS]
    # The text model as it was made from the texts alone; the table model
    # from the generated tables and the texts' own tables.
    data = [tables()] + [gzip.decompress((ROOT / "model" / "texts" / name).read_bytes())
                         for name in DATA_TEXTS]
    output.write_bytes(source([costs(count(texts)), costs(count(data))]).encode())


if __name__ == "__main__":
    main()
