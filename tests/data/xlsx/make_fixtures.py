# Workbooks of python3-openpyxl (1900 and 1904 date systems) and of pandas' to_excel: names, texts
# with non-ASCII characters and a line feed, numbers, booleans, errors, dates (1900-02-28 among
# them), an empty middle sheet and a sheet holding the named region DATA.
import datetime
import pandas
import openpyxl
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.utils.datetime import CALENDAR_MAC_1904


def book(epoch=None):
    wb = openpyxl.Workbook()
    if epoch is not None:
        wb.epoch = epoch
    ws = wb.active
    ws.title = "Data"
    ws.append(["name", "num", "flag", "when", "err"])
    ws.append(["Zoë", 1.5, True, datetime.date(2020, 1, 31), "#DIV/0!"])
    ws.append(["日本語", -2, False, datetime.date(1900, 2, 28), "#N/A"])
    ws.append(["line\nfeed", 43861.5732638889, True, datetime.datetime(2020, 1, 31, 13, 45, 30), 7])
    ws.append(["", 1e-300, None, datetime.date(1904, 1, 1), None])
    for row in ws.iter_rows(min_row=2, min_col=4, max_col=4):
        for cell in row:
            cell.number_format = "yyyy-mm-dd" if not isinstance(cell.value, datetime.datetime) else "yyyy-mm-dd hh:mm:ss"
    wb.create_sheet("Empty")
    region = wb.create_sheet("My Data")
    region["A1"] = "region below"
    region.append([])
    region.append(["a", "b", "c"])
    for i in range(5):
        region.append([i, i * 0.5, "t%d" % i])
    wb.defined_names.append(DefinedName("DATA", attr_text="'My Data'!$A$3:$C$8"))
    return wb


book().save("openpyxl_types.xlsx")
book(CALENDAR_MAC_1904).save("openpyxl_1904.xlsx")

frame = pandas.DataFrame({
    "id": [1, 2, 3],
    "score": [2.5, -7.25, 1e10],
    "city": ["Zoë", "日本語", "Paris"],
    "day": pandas.to_datetime(["2020-01-31", "1900-03-01", "2001-09-09 01:46:40"]),
})
frame.to_excel("pandas.xlsx", index=False, sheet_name="Frame")
