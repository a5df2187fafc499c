#!/usr/bin/python3
"""Writes the peer-made workbooks of this folder (run by make_fixtures.sh).

xlwt_types.xls: sheet Data (names, texts, large numbers, dates, times, percents, booleans,
#DIV/0! and #N/A), an empty middle sheet and a third sheet; xlwt_1904.xls: the 1904 date system
with serials 0 and 59; ascii.xls: ASCII texts only, the source of the Gnumeric BIFF5 export.
"""
import datetime
import xlwt

def types_book(path):
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Data")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    time = xlwt.easyxf(num_format_str="hh:mm:ss")
    pct = xlwt.easyxf(num_format_str="0.00%")
    two = xlwt.easyxf(num_format_str="0.00")
    for c, h in enumerate(["id", "name", "amount", "when", "clock", "share", "flag", "result"]):
        ws.write(0, c, h)
    rows = [
        (1, "Zoë", 123456789.123, datetime.date(2003, 1, 2), datetime.time(13, 45, 30), 0.125, True, 2.5),
        (2, "日本語", -7.25, datetime.date(1999, 12, 31), datetime.time(0, 0, 1), 1.5, False, "#DIV/0!"),
        (3, "plain", 0.1, datetime.date(1900, 2, 28), datetime.time(23, 59, 59), -0.005, True, "#N/A!"),
        (4, "", 1e-300, None, None, None, None, 7),
    ]
    for r, row in enumerate(rows, 1):
        ws.write(r, 0, row[0])
        if row[1]:
            ws.write(r, 1, row[1])
        ws.write(r, 2, row[2], two)
        if row[3] is not None:
            ws.write(r, 3, row[3], date)
        if row[4] is not None:
            ws.write(r, 4, row[4], time)
        if row[5] is not None:
            ws.write(r, 5, row[5], pct)
        if row[6] is not None:
            ws.write(r, 6, row[6])
        if isinstance(row[7], str):
            ws.row(r).set_cell_error(7, row[7])
        else:
            ws.write(r, 7, row[7])
    wb.add_sheet("Empty")
    third = wb.add_sheet("Third")
    third.write(0, 0, "x")
    third.write(1, 0, 5)
    wb.save(path)

def book_1904(path):
    wb = xlwt.Workbook()
    wb.dates_1904 = True
    ws = wb.add_sheet("S")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    ws.write(0, 0, "d")
    for r, serial in enumerate([0, 59, 60, 366], 1):
        ws.write(r, 0, serial, date)
    wb.save(path)

def ascii_book(path):
    wb = xlwt.Workbook()
    ws = wb.add_sheet("Data")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    for c, h in enumerate(["id", "name", "amount", "when"]):
        ws.write(0, c, h)
    for r, (a, b, c, d) in enumerate([(1, "Ann", 2.5, 37623), (2, "Bob", -7.25, 36525), (3, "Cy", 1e10, 59)], 1):
        ws.write(r, 0, a)
        ws.write(r, 1, b)
        ws.write(r, 2, c)
        ws.write(r, 3, d, date)
    wb.save(path)

types_book("xlwt_types.xls")
book_1904("xlwt_1904.xls")
ascii_book("ascii.xls")
