#!/usr/bin/python3
"""pandas' side of the XML Document oracle tests.

  xmldoc_pandas.py make DIR     writes DIR/<name>.xml with DataFrame.to_xml in several layouts and
                                DIR/<name>.csv with the values pandas reads back from it
  xmldoc_pandas.py read FILE [OUT]   prints the rows pandas.read_xml finds in FILE as CSV
  xmldoc_pandas.py validate XSD XML   validates with lxml's XMLSchema; prints the errors
  xmldoc_pandas.py instants XML OUT   writes to OUT, a line a row, the tm column as pandas'
                                seconds of a timedelta and the dt column as its timestamp
  xmldoc_pandas.py zones DIR    writes DIR/zones.xml with DataFrame.to_xml from datetimes with an
                                offset and timedeltas, and DIR/zones.txt with each row's instant in
                                UTC and the timedelta's seconds as pandas holds them
  xmldoc_pandas.py compare XML CSV [XSL]   compares the rows pandas.read_xml finds in XML (through
                                the stylesheet XSL when given) with the rows of CSV, as texts
"""
import datetime as dt
import re
import sys

import numpy as np
import pandas as pd


def frame():
    df = pd.DataFrame({
        "i": [1, 2, None, -40000],
        "f": [1.5, np.nan, 2.25, -0.125],
        "d": [dt.date(2024, 1, 5), None, dt.date(2024, 2, 29), dt.date(1999, 12, 31)],
        "t": pd.to_datetime(["2024-01-05 10:30:00", None, "2024-03-07 14:05:09", "2000-01-01 00:00:01"]),
        "s": ["a & b", None, "c", "\u00e9t\u00e9"],
    })
    df["i"] = df["i"].astype("Int64")
    return df


LAYOUTS = {
    "elements": dict(),
    "rowset": dict(root_name="ROWSET", row_name="ROW"),
    "table": dict(root_name="TABLE", row_name="survey"),
    "attributes": dict(attr_cols=["i", "f", "d", "t", "s"]),
    "rowset_attributes": dict(root_name="ROWSET", row_name="ROW", attr_cols=["i", "f", "d", "t", "s"]),
}


def make(directory):
    df = frame()
    for name, options in LAYOUTS.items():
        path = f"{directory}/{name}.xml"
        df.to_xml(path, index=False, **options)
        print_rows(pd.read_xml(path), open(f"{directory}/{name}.csv", "w"))


def text(v):
    # A datetime written with "T" compares with one written with a blank.
    t = "" if pd.isna(v) else str(v)
    return re.sub(r"^(\d{4}-\d\d-\d\d)T", r"\1 ", t)


def print_rows(df, out):
    # Every value as text, missing ones empty; numbers as pandas holds them.
    for column in df.columns:
        df[column] = df[column].map(text)
    df.to_csv(out, index=False)


def validate(xsd, xml):
    from lxml import etree
    schema = etree.XMLSchema(etree.parse(xsd))
    ok = schema.validate(etree.parse(xml))
    for e in schema.error_log:
        print(e.message)
    return 0 if ok else 1


def compare(xml, csv, xsl=None):
    options = {"stylesheet": xsl} if xsl else {}
    want = pd.read_xml(xml, dtype=str, parser="lxml", **options).fillna("")
    got = pd.read_csv(csv, dtype=str, keep_default_na=False)
    if list(want.columns) != list(got.columns):
        print("columns", list(got.columns), "pandas", list(want.columns))
        return 1
    if len(want) != len(got):
        print("rows", len(got), "pandas", len(want))
        return 1
    bad = 0
    for r in range(len(want)):
        for c in want.columns:
            if want.at[r, c] != got.at[r, c]:
                print(f"row {r + 1} {c}: {got.at[r, c]!r}, pandas {want.at[r, c]!r}")
                bad += 1
    return 1 if bad else 0


def instants(xml, out):
    # The texts as pandas' own time types read them: a lexical form they refuse fails here.
    df = pd.read_xml(xml, xpath="//*[*[local-name()='tm']]", dtype=str)
    with open(out, "w") as f:
        for tm, when in zip(df["tm"], df["dt"]):
            seconds = pd.to_timedelta(tm).total_seconds()
            stamp = pd.Timestamp(when).isoformat(timespec="milliseconds")
            f.write(f"{seconds:.3f} {stamp}\n")


def zones(directory):
    df = pd.DataFrame({
        "t": pd.to_timedelta(["25:15:00", "-01:30:00", "09:30:00.25", "-100:00:00"]),
        "dt": pd.to_datetime(["2024-03-01 10:30:00+02:00", "2024-03-01 00:30:00+02:00",
                              "2024-12-31 23:30:00+02:00", "2000-01-01 00:00:00+02:00"]),
    })
    df.to_xml(f"{directory}/zones.xml", index=False)
    with open(f"{directory}/zones.txt", "w") as f:
        for t, when in zip(df["t"], df["dt"]):
            stamp = when.tz_convert("UTC").strftime("%Y-%m-%d %H:%M:%S")
            f.write(f"{t.total_seconds():.3f} {stamp}\n")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "read":
        print_rows(pd.read_xml(sys.argv[2]), open(sys.argv[3], "w") if len(sys.argv) > 3 else sys.stdout)
    elif sys.argv[1] == "validate":
        sys.exit(validate(sys.argv[2], sys.argv[3]))
    elif sys.argv[1] == "instants":
        instants(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "zones":
        zones(sys.argv[2])
    elif sys.argv[1] == "compare":
        sys.exit(compare(*sys.argv[2:5]))
