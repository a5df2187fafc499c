#!/usr/bin/python3
"""Writes JSON-stat documents for the oracle test into the directory given as argument.

Each cube is written in the forms a reader meets: version 1.x (ids, sizes and roles inside
"dimension") and 2.0 (at the top level), a metric dimension first, in the middle and last, a
bundle of two named datasets, null cells, string cells, a size-1 dimension without "index",
"index" as an array and as an object, categories without labels, and the sparse form: "value"
(and "status") as objects keyed by cell position, the cells left out missing.
"""
import json
import os
import random
import sys

out = sys.argv[1]
rng = random.Random(73)


def category(keys, labels, as_object):
    c = {"index": {k: i for i, k in enumerate(keys)} if as_object else list(keys)}
    if labels:
        c["label"] = {k: "%s label %d" % (k, i) for i, k in enumerate(keys)}
    return c


def cube(dims, metric=None, strings=False, nulls=0.0):
    """dims: (id, size, index as object, labels) tuples, in `id` order."""
    n = 1
    for _, size, _, _ in dims:
        n *= size
    values = []
    for i in range(n):
        if rng.random() < nulls:
            values.append(None)
        elif strings:
            values.append("s%d" % rng.randrange(1000) if rng.random() < 0.9 else "")
        else:
            values.append(rng.choice([rng.randrange(-500, 500), round(rng.uniform(-1e4, 1e4), 3)]))
    dimension = {}
    for name, size, as_object, labels in dims:
        keys = ["%s%d" % (name, i) for i in range(size)]
        dimension[name] = {"label": "Dimension " + name, "category": category(keys, labels, as_object)}
    return {"ids": [d[0] for d in dims], "sizes": [d[1] for d in dims], "dimension": dimension,
            "value": values, "metric": metric}


def v1(c, label="A cube"):
    d = dict(c["dimension"])
    d["id"] = c["ids"]
    d["size"] = c["sizes"]
    if c["metric"]:
        d["role"] = {"metric": [c["metric"]]}
    return {"label": label, "source": "Generator", "value": c["value"], "dimension": d}


def v2(c):
    doc = {"version": "2.0", "class": "dataset", "label": "A cube", "id": c["ids"], "size": c["sizes"],
           "value": c["value"], "dimension": c["dimension"]}
    if c["metric"]:
        doc["role"] = {"metric": [c["metric"]]}
    return doc


def write(name, doc):
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)


base = cube([("year", 3, False, True), ("region", 4, True, True), ("sex", 2, True, False)], nulls=0.1)
one = v1(base)
one["class"] = "dataset"
write("plain_1x.json", one)
write("plain_20.json", v2(base))
for where, dims in {
    "first": [("m", 3, True, True), ("a", 4, False, False), ("b", 2, True, True)],
    "middle": [("a", 4, False, False), ("m", 3, True, True), ("b", 2, True, True)],
    "last": [("a", 4, False, False), ("b", 2, True, True), ("m", 3, True, True)],
}.items():
    write("metric_%s.json" % where, v2(cube(dims, metric="m", nulls=0.05)))
write("bundle.json", {"first": v1(cube([("x", 2, False, True)])),
                      "second": v1(cube([("y", 5, True, True), ("z", 3, False, False)], nulls=0.2))})
write("strings.json", v2(cube([("a", 3, False, True), ("b", 3, True, False)], strings=True, nulls=0.1)))
single = cube([("only", 1, False, True), ("a", 6, True, True)])
del single["dimension"]["only"]["category"]["index"]
write("single_category.json", v2(single))


def sparse(doc, keep_nulls=False, status=True):
    """The sparse form of a dense document: only the cells that hold a value (and some nulls)."""
    d = dict(doc)
    cells = [(i, v) for i, v in enumerate(doc["value"]) if v is not None or (keep_nulls and i % 2 == 0)]
    rng.shuffle(cells)  # positions need not come in order
    d["value"] = {str(i): v for i, v in cells}
    if status:
        d["status"] = {str(i): "e" for i, _ in cells[:3]}
    return d


write("sparse_20.json", sparse(v2(cube([("year", 3, False, True), ("region", 4, True, True)], nulls=0.4))))
one_sparse = v1(cube([("a", 5, True, True), ("b", 3, False, False)], nulls=0.5))
one_sparse["class"] = "dataset"
write("sparse_nulls_1x.json", sparse(one_sparse, keep_nulls=True))
write("sparse_metric.json",
      sparse(v2(cube([("a", 3, False, False), ("m", 2, True, True), ("b", 2, True, True)], metric="m", nulls=0.3))))
write("sparse_strings.json",
      sparse(v2(cube([("a", 4, False, True), ("b", 2, True, False)], strings=True, nulls=0.3)), status=False))
