#!/usr/bin/python3
# Makes the Minitab 19 fixtures beside this script with Python's zipfile and json: a worksheet
# (sheet.mwx) with embedded and streamed columns, and a project of three worksheets (book.mpx).
# Run it again to remake them; the files are committed so that tests need no Python.
import json
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MISSING = 1.23456e30


def column(var_id, name, class_id, cells, data, char_ct=0, desc="", time_format=None):
    value = {"ClassId": class_id}
    if class_id == 17:
        value.update({"Subtype": 1, "NumDecPlaces": 2})
    if class_id == 18:
        value["CharCt"] = char_ct
    if class_id == 19:
        value["TimeFmt14_DEP"] = time_format
    text = class_id == 18
    body = {"CellCt": cells, "ColCt": 1, "CharCt": char_ct, "HasNumericData": not text, "HasTextData": text,
            ("TextData" if text else "NumericData"): data}
    return {"VarId": {"VarId": var_id}, "Id": "col-%d" % var_id,
            "WorksheetVarBody": {"Name": name, "Desc": desc, "Format": {"Value": value},
                                 "VarData": {"VarDataBody": body}}}


def sheet(name, sheet_id, rows, columns, creator=""):
    return {"Creator": creator, "Date": "", "Comment": "", "MaxColumns_DEP": len(columns), "MaxRows_DEP": rows,
            "Data": {"Name": name, "WorksheetId_DEP": sheet_id, "Columns": columns}}


def doubles(values):
    return b"".join(struct.pack("<d", v) for v in values)


def utf16le(values):
    return b"\xff\xfe" + b"".join(v.encode("utf-16-le") + b"\x00\x00" for v in values)


def write(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in entries:
            z.writestr(zipfile.ZipInfo(name), data, compress_type=method)


D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED

columns = [
    column(1, "id", 17, 4, [1, 2, 3, 4]),
    column(2, "score", 17, 4, "sheets/0/score?size=4"),
    column(3, "city", 18, 4, "sheets/0/city?size=40", char_ct=8, desc="Home town"),
    column(4, "note", 18, 3, ["ok", "   ", "  late"], char_ct=6),
    column(5, "when", 19, 4, [45000.5, 45001.25, None, 45003.0], time_format=[0, 180914, 3801135]),
]
write(os.path.join(HERE, "sheet.mwx"), [
    ("sheet_metadata.json", json.dumps({"Version": 19.2, "Worksheet": {
        "Name": "sheet", "Uri": "sheets/0/sheet", "Creator": "python", "Date": "January 02, 2026 9:05 AM",
        "Comments": ""}}), D),
    ("sheets/0/sheet.json", json.dumps(sheet("sheet", "s-0", 4, columns)), D),
    ("sheets/0/score", doubles([10.5, MISSING, -3.25, 1e10]), S),
    ("sheets/0/city", utf16le(["Oslo", "K\u00f8ln", "", "S\u00e3o Paulo"]), D),
])

names = ["Sales", "Costs", "Notes"]
items = [{"Name": n, "Uri": "sheets/%d/sheet" % i, "Id": "w-%d" % i} for i, n in enumerate(names)]
entries = [("project_metadata.json", json.dumps({"Version": 19.2, "Creator": "python", "Date": "", "Comments": "",
                                                 "Worksheets": {"Items": items}}), D)]
entries.append(("sheets/0/sheet.json", json.dumps(sheet("Sales", "w-0", 3, [
    column(1, "region", 18, 3, ["north", "south", "east"], char_ct=5),
    column(2, "amount", 17, 3, [100, 250.5, 75])], creator="Ann")), D))
entries.append(("sheets/1/sheet.json", json.dumps(sheet("Costs", "w-1", 2, [
    column(1, "cost", 17, 2, "sheets/1/cost?size=2")])), D))
entries.append(("sheets/1/cost", doubles([7.0, 8.5]), D))
entries.append(("sheets/2/sheet.json", json.dumps(sheet("Notes", "w-2", 1, [
    column(1, "text", 18, 1, ["hello"], char_ct=5)])), S))
write(os.path.join(HERE, "book.mpx"), entries)
