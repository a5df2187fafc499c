# Spreadsheets of python3-odf and of pandas' to_excel(engine="odf"). odfpy.ods holds, on sheet
# "Data", floats, percentages, currencies, booleans, dates, date-times and times, a repeated row,
# a repeated cell, a merged cell (with its covered part), blanks kept by text:s, non-ASCII text and
# the blank row repeat that ends a sheet; on sheet "Peers" the cells that pandas misreads (several
# paragraphs, a tab and a line break, a duration of more than a day, a date before 1677).
import datetime
import pandas
from odf.opendocument import OpenDocumentSpreadsheet
from odf.table import Table, TableRow, TableCell, CoveredTableCell
from odf.text import P, S, Tab, LineBreak, Span


def cell(kind=None, value=None, text=None, **kw):
    args = dict(kw)
    if kind is not None:
        args["valuetype"] = kind
    if kind in ("float", "percentage", "currency"):
        args["value"] = value
    elif kind == "date":
        args["datevalue"] = value
    elif kind == "time":
        args["timevalue"] = value
    elif kind == "boolean":
        args["booleanvalue"] = value
    c = TableCell(**args)
    if text is not None:
        c.addElement(P(text=text))
    return c


doc = OpenDocumentSpreadsheet()
data = Table(name="Data")
head = TableRow()
for n in ["num", "pct", "cur", "flag", "day", "stamp", "clock", "text"]:
    head.addElement(cell("string", text=n))
data.addElement(head)

r = TableRow()
for c in [cell("float", "1.5", "1.5"), cell("percentage", "0.25", "25%"),
          cell("currency", "12.5", "$12.50", currency="USD"), cell("boolean", "true", "TRUE"),
          cell("date", "2024-12-31", "12/31/24"), cell("date", "2021-06-01T08:00:00", "06/01/21 08:00"),
          cell("time", "PT13H45M30S", "13:45:30"), cell("string", text="Zo\u00eb \u65e5\u672c")]:
    r.addElement(c)
data.addElement(r)

r = TableRow(numberrowsrepeated=2)
for c in [cell("float", "-2", "-2"), cell("percentage", "1", "100%"),
          cell("currency", "0", "$0.00", currency="USD"), cell("boolean", "false", "FALSE"),
          cell("date", "1900-03-01", "03/01/00"), cell("date", "1999-12-31T23:59:59", "12/31/99 23:59"),
          cell("time", "PT00H00M01S", "00:00:01"), cell("string", text="x")]:
    r.addElement(c)
data.addElement(r)

r = TableRow()
r.addElement(cell("float", "7", "7", numbercolumnsrepeated=3))
r.addElement(cell("string", text="merged", numbercolumnsspanned=2))
r.addElement(CoveredTableCell())
r.addElement(cell())
r.addElement(cell("time", "PT23H59M59S", "23:59:59"))
p = P()
p.addElement(S(c=2))
p.addText("lead")
p.addElement(S())
p.addElement(Span(text="span"))
t = TableCell(valuetype="string")
t.addElement(p)
r.addElement(t)
data.addElement(r)
data.addElement(TableRow(numberrowsrepeated=1000))
doc.spreadsheet.addElement(data)

peers = Table(name="Peers")
head = TableRow()
for n in ["text", "dur", "old"]:
    head.addElement(cell("string", text=n))
peers.addElement(head)
r = TableRow()
c = TableCell(valuetype="string")
c.addElement(P(text="one"))
c.addElement(P(text="two"))
r.addElement(c)
r.addElement(cell("time", "PT36H00M00S", "36:00:00"))
r.addElement(cell("date", "1650-01-01", "01/01/1650"))
peers.addElement(r)
r = TableRow()
p = P(text="a")
p.addElement(Tab())
p.addText("b")
p.addElement(LineBreak())
p.addText("c")
c = TableCell(valuetype="string")
c.addElement(p)
r.addElement(c)
r.addElement(cell("time", "PT100H30M00S", "100:30:00"))
r.addElement(cell("date", "1899-12-29T06:00:00", "12/29/1899 06:00"))
peers.addElement(r)
doc.spreadsheet.addElement(peers)
doc.save("odfpy.ods")

frame = pandas.DataFrame({
    "id": [1, 2, 3],
    "score": [2.5, -7.25, 1e10],
    "city": ["Zo\u00eb", "\u65e5\u672c\u8a9e", "Paris"],
    "ok": [True, False, True],
    "day": pandas.to_datetime(["2020-01-31", "1900-03-01", "2001-09-09 01:46:40"]),
})
frame.to_excel("pandas.ods", index=False, sheet_name="Frame", engine="odf")
