#!/usr/bin/python3
"""Writes hand_types.rec, an Epi Info file in the layout Epi Info 6 and EpiData write: a header
line with the field count, one descriptor line per field (the name with its "#" entry mark, the
screen places, the type code in columns 33-36, the width in 37-40, the prompt from column 46), then
the records, 78 bytes a line, each line ending in "!" but a deleted record's last, which ends in
"?". The fields: an integer (0), texts (1, 3 upper case), dates month first (2) and day first (11),
a yes/no (5), a number with two decimals (102) and a long text that wraps the record onto a second
line. Texts are in code page 437."""


def descriptor(name, code, width, prompt):
    line = ("#" + name).ljust(11) + " 10  2 30 20  2"
    line = line.ljust(32) + "%4d%4d  30" % (code, width)
    return line.ljust(45) + prompt


FIELDS = [("ID", 0, 4, "Identifier"), ("NAME", 1, 10, "Name of the case"), ("UP", 3, 4, "Upper"),
          ("SEEN", 2, 10, "Seen on"), ("EURO", 11, 10, "European date"), ("OK", 5, 1, "Yes or no"),
          ("W", 102, 8, "Weight"), ("LONG", 1, 70, "A long text")]
RECORDS = [("   1", "Zo\u00e9 Smith ", "ABCD", "03/15/1999", "15/03/1999", "Y", "   12.50", "x" * 70, "!"),
           ("   2", " " * 10, " " * 4, " " * 10, " " * 10, " ", " " * 8, " " * 70, "!"),
           ("  -3", "Bob", "XY", "12/31/2024", "31/12/2024", "N", "  -0.25", "deleted", "?"),
           ("  44", "Ann", "Z", "02/29/2000", "29/02/2000", "N", "1000.00", "end", "!")]


def main():
    widths = [f[2] for f in FIELDS]
    lines = ["%d 1 Test file" % len(FIELDS)] + [descriptor(*f) for f in FIELDS]
    for record in RECORDS:
        data = "".join(v.ljust(w) for v, w in zip(record[:-1], widths))
        parts = [data[i:i + 78] for i in range(0, len(data), 78)]
        lines += [p + ("!" if j < len(parts) - 1 else record[-1]) for j, p in enumerate(parts)]
    with open("hand_types.rec", "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp437"))


if __name__ == "__main__":
    main()
