#!/usr/bin/python3
# Checks a Minitab 19 worksheet written by korrapin with Python's zipfile and json, against the
# CSV it was converted from: the entries, the documented keys, and every value. Prints "ok" or
# the first difference.
import csv
import json
import re
import sys
import zipfile

UUID = re.compile(r"^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$")
DATE = re.compile(r"^[A-Z][a-z]+ \d{2}, \d{4} \d{1,2}:\d{2} [AP]M$")
MISSING = 1.23456e30


def fail(text):
    print(text)
    sys.exit(0)


def main(mwx, source, creator, comments):
    z = zipfile.ZipFile(mwx)
    names = [i.filename for i in z.infolist()]
    if names != ["/", "/sheet_metadata.json", "/sheets/", "/sheets/0/", "/sheets/0/sheet.json"]:
        fail("entries %r" % names)
    if any(i.compress_type != zipfile.ZIP_DEFLATED for i in z.infolist()):
        fail("an entry is not deflated")
    if z.testzip() is not None:
        fail("a damaged entry")
    meta = json.loads(z.read("/sheet_metadata.json").decode("utf-8"))
    w = meta["Worksheet"]
    if meta["Version"] != 19.2 or w["Uri"] != "sheets/0/sheet":
        fail("version or uri %r %r" % (meta["Version"], w["Uri"]))
    if w["Creator"] != creator:
        fail("creator %r" % w["Creator"])
    if w["Comments"] != comments.replace("\\r\\n", "\r\n"):
        fail("comments %r" % w["Comments"])
    if not DATE.match(w["Date"]):
        fail("date %r" % w["Date"])
    doc = json.loads(z.read("/sheets/0/sheet.json").decode("utf-8"))
    data = doc["Data"]
    columns = data["Columns"]
    rows = list(csv.reader(open(source, encoding="utf-8", newline="")))
    head, body = rows[0], rows[1:]
    if doc["MaxColumns_DEP"] != len(head) or doc["MaxRows_DEP"] != len(body) or len(columns) != len(head):
        fail("counts %r %r" % (doc["MaxColumns_DEP"], doc["MaxRows_DEP"]))
    ids = [data["WorksheetId_DEP"]] + [c["Id"] for c in columns]
    if len(set(ids)) != len(ids) or not all(UUID.match(i) for i in ids):
        fail("identifiers %r" % ids)
    for k, c in enumerate(columns):
        body_ = c["WorksheetVarBody"]
        vd = body_["VarData"]["VarDataBody"]
        if c["VarId"]["VarId"] != k + 1 or body_["Name"] != head[k] or vd["CellCt"] != len(body):
            fail("column %d heading" % k)
        text = body_["Format"]["Value"]["ClassId"] == 18
        values = vd["TextData" if text else "NumericData"]
        if len(values) != len(body):
            fail("column %d has %d values" % (k, len(values)))
        if text:
            longest = max([len(v.encode("utf-8")) for v in values] + [0])
            if vd["CharCt"] != longest or body_["Format"]["Value"]["CharCt"] != longest:
                fail("column %d CharCt %r, longest %d" % (k, vd["CharCt"], longest))
        for r, row in enumerate(body):
            want = row[k]
            got = values[r]
            if text:
                if got != want:
                    fail("row %d column %d: %r for %r" % (r, k, got, want))
            elif want == "":
                if got != MISSING:
                    fail("row %d column %d: %r for missing" % (r, k, got))
            elif float(want) != got:
                fail("row %d column %d: %r for %r" % (r, k, got, want))
    print("ok")


main(*sys.argv[1:5])
