#!/usr/bin/python3
"""Checks the references of a DDI 3 document that Korrapin wrote, with lxml.

Every `id` attribute and every fresh reference identifier must be a distinct lower-case UUID;
each data item's p:VariableReference must name exactly one l:Variable (and each l:Variable be
named by one data item), each l:Code's category reference an l:Category, and each
r:CodeSchemeReference an l:CodeScheme. Prints "ok", or the problems found, one per line.
"""
import re
import sys

from lxml import etree

NS = {
    "r": "ddi:reusable:3_1",
    "l": "ddi:logicalproduct:3_1",
    "p": "ddi:physicaldataproduct:3_1",
}
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def main(path):
    tree = etree.parse(path, etree.XMLParser(resolve_entities=False, no_network=True))
    problems = []
    ids = [e.get("id") for e in tree.iter() if e.get("id") is not None]
    for value in ids:
        if not UUID.match(value):
            problems.append("not a UUID: %r" % value)
    if len(set(ids)) != len(ids):
        problems.append("an id is used twice")

    def ids_of(xpath):
        return [e.get("id") for e in tree.xpath(xpath, namespaces=NS)]

    def refs_of(xpath):
        return [e.text for e in tree.xpath(xpath, namespaces=NS)]

    variables = ids_of("//l:Variable")
    items = refs_of("//p:DataItem/p:VariableReference/r:ID")
    if sorted(variables) != sorted(items) or len(set(items)) != len(items):
        problems.append("data items and variables do not pair: %r %r" % (items, variables))
    categories = set(ids_of("//l:Category"))
    for ref in refs_of("//l:Code/l:CategoryReference/r:ID"):
        if ref not in categories:
            problems.append("code names no category: %r" % ref)
    schemes = set(ids_of("//l:CodeScheme"))
    for ref in refs_of("//r:CodeSchemeReference/r:ID"):
        if ref not in schemes:
            problems.append("variable names no code scheme: %r" % ref)
    # References of their own: fresh identifiers that collide with nothing.
    fresh = refs_of("//l:VariableSchemeReference/r:ID | //p:LogicalProductReference/r:ID"
                    " | //p:LogicalRecordReference/r:ID | //p:PhysicalStructureReference/r:ID"
                    " | //*[local-name()='RecordLayoutReference']/r:ID")
    for value in fresh:
        if not UUID.match(value or "") or value in ids:
            problems.append("reference identifier not fresh: %r" % value)
    if len(fresh) != 5 or len(set(fresh)) != len(fresh):
        problems.append("expected five distinct reference identifiers: %r" % fresh)
    print("\n".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
