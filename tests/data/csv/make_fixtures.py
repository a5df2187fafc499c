# The pandas-made delimited texts of this folder, and the workbook LibreOffice and Gnumeric export
# (argument: its path). Every file holds the same four records: a name with umlauts, numbers with
# decimals, a negative and a million, a missing number, a text with the separator, one with
# doubled quotes and one with a line break, dates and a missing date.
import datetime
import sys

import numpy as np
import openpyxl
import pandas as pd

names = ["id", "Größe", "Stadt", "Datum"]
days = [datetime.date(2024, 1, 31), datetime.date(1999, 12, 1), datetime.date(2000, 2, 29), None]
frame = pd.DataFrame({"id": [1, 2, 3, 4], "Größe": [1234.5, -0.25, np.nan, 1e6],
                      "Stadt": ["Zürich", "a;b", 'say "hi"', "line1\r\nline2"],
                      "Datum": pd.to_datetime(days)})
frame.to_csv("pandas_semicolon_bom.csv", sep=";", decimal=",", index=False, encoding="utf-8-sig",
             date_format="%d/%m/%Y")
frame.to_csv("pandas_semicolon_cp1252.csv", sep=";", decimal=",", index=False, encoding="cp1252",
             date_format="%d.%m.%Y")
frame.to_csv("pandas_tab_utf16.txt", sep="\t", index=False, encoding="utf-16")
# CR LF line ends and no line end after the last record.
text = frame.to_csv(sep="\t", index=False, lineterminator="\r\n")
with open("pandas_tab_crlf_unterminated.txt", "wb") as f:
    f.write(text.rstrip("\r\n").encode("utf-8"))

book = openpyxl.Workbook()
sheet = book.active
sheet.append(names)
for row in zip(frame["id"], [1234.5, -0.25, None, 1000000], ["Zürich", "a;b", 'say "hi"', "line1\nline2"], days):
    sheet.append(list(row))
for cell in sheet["D"][1:]:
    cell.number_format = "DD.MM.YYYY"
book.save(sys.argv[1])
