#!/usr/bin/env python3
"""Makes Tessolin's text model, tessolin/text_model_table.cpp, from the
public texts in model/texts/ (see the README for what they are and their
licence).

The model is a character bigram model over the lines of a text, read as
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
The output depends on the texts alone: the same texts give the same bytes.
"""
import gzip
import math
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TEXTS = ["jargon.txt.gz", "sqlite3.h.gz", "tzdata.zi.gz", "zone1970.tab.gz", "iso3166.tab.gz"]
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


def source(table):
    rows = []
    for context, row in enumerate(table):
        cells = ", ".join(str(cost) for cost in row)
        rows.append(f"    {{{cells}}},  // {context}")
    return (
        "// Made by model/make_text_model.py from the texts in model/texts/; do not edit.\n"
        "// clang-format off\n"
        '#include "text_model.h"\n'
        "\n"
        "namespace tessolin::text_model {\n"
        "\n"
        "const std::uint8_t kCost[kContexts][kTargets] = {\n"
        + "\n".join(rows)
        + "\n};\n"
        "\n"
        "}  // namespace tessolin::text_model\n"
        "// clang-format on\n"
    )


def main():
    output = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_OUTPUT
    texts = [gzip.decompress((ROOT / "model" / "texts" / name).read_bytes()) for name in TEXTS]
    output.write_bytes(source(costs(count(texts))).encode())


if __name__ == "__main__":
    main()
