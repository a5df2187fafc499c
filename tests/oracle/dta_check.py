# Compares what korrapin read from a Stata dataset (a dump, one item per line) with what pandas
# reads from the same file: names, variable and data labels, value labels, missing codes and
# values, dates as the timestamps pandas makes of them.
import sys
import datetime as dt
import numpy as np
import pandas as pd
from pandas.io.stata import StataMissingValue, StataReader

path, dump = sys.argv[1], sys.argv[2]
encoding_ok = len(sys.argv) < 4 or sys.argv[3] != "no-text"

def unescape(s):
    return s.replace("\\t", "\t").replace("\\n", "\n").replace("\\\\", "\\")

ours = {"var": [], "vl": {}, "row": []}
with open(dump, encoding="utf-8", errors="surrogateescape") as f:
    for line in f:
        parts = [unescape(p) for p in line.rstrip("\n").split("\t")]
        if parts[0] == "label":
            ours["label"] = parts[1]
        elif parts[0] == "var":
            ours["var"].append(parts[1:])
        elif parts[0] == "vl":
            ours["vl"].setdefault(parts[1], {})[parts[2]] = parts[3]
        elif parts[0] == "row":
            ours["row"].append(parts[1:])

def fail(message):
    sys.exit("%s: %s" % (path, message))

with StataReader(path) as r:
    raw = r.read(convert_missing=True, convert_dates=False, convert_categoricals=False)
    formats = getattr(r, "_fmtlist", None) or r.fmtlist
    labels = r.variable_labels()
    data_label = r.data_label
    label_names = getattr(r, "_lbllist", None) or r.lbllist
with StataReader(path) as r:
    r.read(convert_categoricals=False)
    value_labels = r.value_labels()
try:
    dated = pd.read_stata(path, convert_missing=False, convert_dates=True, convert_categoricals=False)
except Exception:
    dated = None

names = [v[0] for v in ours["var"]]
if names != list(raw.columns):
    fail("names %r != %r" % (names, list(raw.columns)))
if ours.get("label", "") != (data_label or ""):
    fail("data label %r != %r" % (ours.get("label"), data_label))
for v in ours["var"]:
    if v[2] != labels.get(v[0], ""):
        fail("label of %s: %r != %r" % (v[0], v[2], labels.get(v[0])))

# pandas reads no value labels of release 108 and earlier.
with open(path, "rb") as f:
    first = f.read(1)[0]
if first != ord("<") and first <= 108:
    label_names = []

# Value labels: pandas keys them by the stored value; a lettered missing code c is the stored
# value 2147483620 + c.
for name, lab in zip(names, label_names):
    if not lab:
        continue
    theirs = {}
    for value, text in value_labels.get(lab, {}).items():
        value = int(value)
        key = "." + ("" if value == 2147483621 else chr(ord("a") + value - 2147483622)) if value >= 2147483621 else str(value)
        theirs[key] = text
    mine = ours["vl"].get(name, {})
    if mine != theirs:
        fail("value labels of %s: %r != %r" % (name, mine, theirs))

epoch = dt.datetime(1899, 12, 30)
if len(ours["row"]) != len(raw) * len(names):
    fail("%d values read, pandas has %d" % (len(ours["row"]), len(raw) * len(names)))
for item in ours["row"]:
    i, name, kind, text = int(item[0]), item[1], item[2], item[3]
    x = raw[name][i]
    fmt = formats[names.index(name)]
    if isinstance(x, StataMissingValue):
        if kind != "missing" or text != x.string:
            fail("%s[%d]: %s %r, pandas %r" % (name, i, kind, text, x.string))
        continue
    if isinstance(x, str):
        if not encoding_ok:
            continue
        if kind == "missing" and x == "":
            continue
        if kind != "string" or text != x:
            fail("%s[%d]: %s %r != %r" % (name, i, kind, text, x))
        continue
    if x is None or (isinstance(x, float) and np.isnan(x)):
        if kind != "missing":
            fail("%s[%d]: %s %r, pandas missing" % (name, i, kind, text))
        continue
    if kind != "number":
        fail("%s[%d]: %s %r != %r" % (name, i, kind, text, x))
    value = float(text)
    if fmt.startswith("%t") or fmt.startswith("%d") or fmt.startswith("%-t"):
        if dated is None:
            continue
        stamp = dated[name][i]
        if fmt.lstrip("%-").startswith("tc") and "h" in fmt.lower()[3:4]:
            continue  # times of day: pandas gives a datetime on 1960-01-01
        mine = epoch + dt.timedelta(days=value)
        if abs((pd.Timestamp(mine) - pd.Timestamp(stamp)).total_seconds()) > 0.001:
            fail("%s[%d] (%s): %s != %s" % (name, i, fmt, mine, stamp))
        continue
    if abs(value - float(x)) > 1e-9 * max(1.0, abs(float(x))):
        fail("%s[%d]: %r != %r" % (name, i, value, x))
