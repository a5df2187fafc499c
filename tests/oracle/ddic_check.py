"""Checks a DDI Codebook document and its data file as an archive's tools would read them.

usage: ddic_check.py DOCUMENT DATA

lxml parses the document (no entities resolved, no network); then: every ID is unique, every
var names the fileDscr's ID in `files`, caseQnty is the number of lines of the data file and
varQnty the number of its fields per line and of var elements. Prints "ok", or the faults and
exits 1.
"""
import csv
import sys

from lxml import etree

NS = {"ddi": "ddi:codebook:2_5"}


def main(document, data):
    parser = etree.XMLParser(resolve_entities=False, no_network=True)
    root = etree.parse(document, parser).getroot()
    faults = []
    ids = [e.get("ID") for e in root.iter() if e.get("ID") is not None]
    if len(ids) != len(set(ids)):
        faults.append("identifiers repeat: %r" % ids)
    file_ids = [e.get("ID") for e in root.findall("ddi:fileDscr", NS)]
    if len(file_ids) != 1:
        faults.append("fileDscr elements: %r" % file_ids)
    variables = root.findall("ddi:dataDscr/ddi:var", NS)
    for var in variables:
        if var.get("files") != file_ids[0]:
            faults.append("var %s names files=%r" % (var.get("name"), var.get("files")))
    with open(data, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    cases = root.findtext("ddi:fileDscr/ddi:fileTxt/ddi:dimensns/ddi:caseQnty", namespaces=NS)
    fields = root.findtext("ddi:fileDscr/ddi:fileTxt/ddi:dimensns/ddi:varQnty", namespaces=NS)
    if cases != str(len(rows)):
        faults.append("caseQnty %r, data lines %d" % (cases, len(rows)))
    widths = {len(r) for r in rows}
    if fields != str(len(variables)) or (rows and widths != {len(variables)}):
        faults.append("varQnty %r, var elements %d, fields per line %r" % (fields, len(variables), widths))
    print("\n".join(faults) if faults else "ok")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
