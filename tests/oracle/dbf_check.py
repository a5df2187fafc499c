# Compares the records of a .dbf table as an independent reader sees them with a CSV file that
# korrapin wrote (dates m/d/Y, datetimes m/d/Y H:M:S, missing values empty).
#   dbf_check.py dbfread TABLE CSV    python3-dbfread (deleted records left out)
#   dbf_check.py dbf TABLE CSV        python3-dbf
#   dbf_check.py rcsv RCSV CSV        a CSV of foreign::read.dbf (NA for missing values)
#   dbf_check.py locsv LOCSV CSV      LibreOffice's CSV of the table
#   dbf_check.py sscsv SSCSV CSV      ssconvert's (Gnumeric's) CSV of the table
# A fourth argument cuts the texts of both sides to that many characters (korrapin keeps 254).
# With DBF_CHECK_EXACT=1 in the environment, numbers compare as the doubles they read as, every
# digit counted.
# Prints "same" or the first difference.
import csv
import datetime
import os
import sys

EXACT = os.environ.get("DBF_CHECK_EXACT") == "1"

SKIPPED = set("0BGMP")
VISUAL_FOXPRO = (0x30, 0x31, 0x32)  # their B fields are doubles, read as numbers


def skipped(letter, version):
    return letter in SKIPPED and not (letter == "B" and version in VISUAL_FOXPRO)


def norm(value):
    if value is None:
        return "."
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (int, float)):
        return repr(float(value)) if EXACT else "%.10g" % value
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, bytes):
        value = value.decode("latin-1")
    text = str(value).rstrip(" \0")
    if text in ("", "NA"):
        return "."
    for pattern in ("%m/%d/%Y %H:%M:%S", "%Y-%m-%d %H:%M:%S"):
        try:
            return datetime.datetime.strptime(text, pattern).isoformat()
        except ValueError:
            pass
    for pattern in ("%m/%d/%Y", "%Y-%m-%d"):
        try:
            return datetime.datetime.strptime(text, pattern).date().isoformat()
        except ValueError:
            pass
    try:
        return repr(float(text)) if EXACT else "%.10g" % float(text)
    except ValueError:
        return text


def peer_rows(kind, path):
    if kind == "dbfread":
        import dbfread
        table = dbfread.DBF(path, load=True, ignore_missing_memofile=True, char_decode_errors="replace")
        names = [f.name for f in table.fields if not skipped(f.type, table.header.dbversion)]
        return [[norm(r[n]) for n in names] for r in table.records]
    if kind == "dbf":
        import dbf
        table = dbf.Table(path)
        table.open()
        with open(path, "rb") as f:
            version = f.read(1)[0]
        kept = [i for i, n in enumerate(table.field_names) if not skipped(chr(table.field_info(n)[0]), version)]
        rows = [[norm(r[i]) for i in kept] for r in table if not dbf.is_deleted(r)]
        table.close()
        return rows
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))[1:]
    if kind in ("locsv", "sscsv"):
        return [[norm(c) for c in row] for row in rows]
    return [[norm(c) for c in row[1:]] for row in rows]  # write.csv puts the row names first


def our_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return [[norm(c) for c in row] for row in list(csv.reader(f))[1:]]


kind, table, ours = sys.argv[1:4]
a, b = peer_rows(kind, table), our_rows(ours)
if len(sys.argv) > 4:
    a = [[c[: int(sys.argv[4])] for c in row] for row in a]
    b = [[c[: int(sys.argv[4])] for c in row] for row in b]
if a == b:
    print("same")
else:
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            print("record %d: peer %s ours %s" % (i + 1, x, y))
            break
    else:
        print("records: peer %d ours %d" % (len(a), len(b)))
