# Feather version 1 files through python3-feather-format: "write PATH" writes the peer's own file
# of every kind the reader must handle ("write_unnamed PATH" one with a column named "",
# "write_int64 PATH" one of 64-bit integers beyond and within 2^53, "write_long PATH" one with a
# text of 40,000 bytes, "write_nul PATH" texts and levels holding a zero byte); "read PATH" prints each column of a file as
# name:dtype:values (one line each, values by repr, nulls as None) for the oracle test to compare.
import sys
import warnings

warnings.simplefilter("ignore")
import feather  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402


def write(path):
    frame = pd.DataFrame({
        "i8": np.array([-1, 2, 3], dtype=np.int8),
        "u32": np.array([4000000000, 1, 2], dtype=np.uint32),
        "i64": np.array([1 << 40, -5, 0], dtype=np.int64),
        "f": np.array([1.5, np.nan, 2.0], dtype=np.float32),
        "b": [True, False, True],
        "s": ["ab", None, ""],
        "c": pd.Categorical(["x", None, "y"]),
        "c2": pd.Categorical(["x", "y", "x"]),
        "ts": pd.to_datetime(["1970-01-02", "2020-05-06 07:08:09", None]),
        "tz": pd.to_datetime(["1970-01-02", "2020-05-06 07:08:09", "2000-01-01"]).tz_localize("Europe/Oslo"),
    })
    feather.write_dataframe(frame, path)


def write_unnamed(path):
    # pandas keeps a column named "" as it stands.
    feather.write_dataframe(pd.DataFrame({"": [1, 2], "b": ["x", "y"]}), path)


def write_int64(path):
    feather.write_dataframe(pd.DataFrame({
        "big": np.array([(1 << 53) + 1, -5, 0], dtype=np.int64),
        "ubig": np.array([(1 << 64) - 1, 1, 2], dtype=np.uint64),
        "exact": np.array([1 << 53, -(1 << 62), 7], dtype=np.int64),
    }), path)


def write_long(path):
    feather.write_dataframe(pd.DataFrame({"s": ["x" * 40000, "", "ab"], "n": [1.0, 2.0, 3.0]}), path)


def write_nul(path):
    feather.write_dataframe(pd.DataFrame({
        "s": ["ok", "a\x00b", None, "c\x00"],
        "c": pd.Categorical(["x\x00y", "z", "x\x00y", None]),
        "fine": ["p", "q", "", "r"],
    }), path)


def show(value):
    if value is None or (isinstance(value, float) and np.isnan(value)) or value is pd.NaT:
        return "None"
    if isinstance(value, pd.Timestamp):
        return str(value.value)  # nanoseconds since 1970, whatever the unit the file names
    return repr(value)


def read(path):
    frame = feather.read_dataframe(path)
    for name in frame.columns:
        column = frame[name]
        zone = getattr(column.dtype, "tz", None)
        values = [show(v) for v in column.tolist()]
        print("%s:%s:%s" % (name, "tz=" + str(zone) if zone is not None else column.dtype.kind, ",".join(values)))


if __name__ == "__main__":
    {"write": write, "write_unnamed": write_unnamed, "write_int64": write_int64, "write_long": write_long,
     "write_nul": write_nul, "read": read}[sys.argv[1]](sys.argv[2])
