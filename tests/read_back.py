#!/usr/bin/env python3
"""Reads an exported file back the way other programs would and prints it as JSON.

  read_back.py KIND FILE [KIND FILE ...]   prints a JSON list, one entry per file
  csv   CSV by the csv module
  tsv   tab-separated clipboard text, same reader
  xlsx  every sheet's cells from the sheet XML in the zip

For csv/tsv: {"bom": bool, "rows": [[...]], "canonical": bool}, where canonical
says the file is exactly what the csv module writes for those rows with CRLF line
ends and minimal quoting.
For xlsx: {"sheets": [{"name", "rows", "frozen_rows", "widths", "types"}]}, rows
as a spreadsheet shows them (missing cells and rows empty, _xHHHH_ decoded).
"""
import csv
import io
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

# The csv module of older Pythons refuses NUL; a private-use stand-in carries it.
NUL_STAND_IN = "\ue000"


def read_delimited(path, delimiter):
    raw = open(path, "rb").read()
    bom = raw.startswith(b"\xef\xbb\xbf")
    text = raw.decode("utf-8-sig").replace("\0", NUL_STAND_IN)
    rows = [[v.replace(NUL_STAND_IN, "\0") for v in row]
            for row in csv.reader(io.StringIO(text, newline=""), delimiter=delimiter, strict=True)]
    again = io.StringIO(newline="")
    csv.writer(again, delimiter=delimiter, lineterminator="\r\n").writerows(
        [[v.replace("\0", NUL_STAND_IN) for v in row] for row in rows])
    return {"bom": bom, "rows": rows, "canonical": again.getvalue() == text}


MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def unescape(text):
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)


def column_index(ref):
    letters = re.match(r"[A-Z]+", ref).group(0)
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - ord("A") + 1
    return n - 1


def string_item(element):
    """The text of an <si> or <is>: its <t>, or its runs' <t> joined."""
    return unescape("".join(t.text or "" for t in element.iter(MAIN + "t")))


def read_xlsx(path):
    z = zipfile.ZipFile(path)
    names = set(z.namelist())
    shared = []
    if "xl/sharedStrings.xml" in names:
        shared = [string_item(si) for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(MAIN + "si")]
    rels = {r.get("Id"): r.get("Target")
            for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels")).iter(PKG_REL + "Relationship")}
    sheets = []
    for sheet in ET.fromstring(z.read("xl/workbook.xml")).iter(MAIN + "sheet"):
        target = rels[sheet.get(REL + "id")]
        part = target.lstrip("/") if target.startswith("/") else "xl/" + target
        root = ET.fromstring(z.read(part))
        cells = {}
        types = set()
        for row in root.iter(MAIN + "row"):
            r = int(row.get("r")) - 1
            for c in row.iter(MAIN + "c"):
                t = c.get("t", "n")
                types.add(t)
                if t == "inlineStr":
                    value = string_item(c.find(MAIN + "is"))
                elif t == "s":
                    value = shared[int(c.find(MAIN + "v").text)]
                else:
                    v = c.find(MAIN + "v")
                    value = unescape(v.text or "") if v is not None else ""
                cells[(r, column_index(c.get("r")))] = value
        height = max((r for r, _ in cells), default=-1) + 1
        width = max((k for _, k in cells), default=-1) + 1
        rows = [[cells.get((r, k), "") for k in range(width)] for r in range(height)]
        frozen = 0
        for pane in root.iter(MAIN + "pane"):
            if pane.get("state") == "frozen":
                frozen = int(float(pane.get("ySplit", "0")))
        widths = {}
        for col in root.iter(MAIN + "col"):
            for k in range(int(col.get("min")), int(col.get("max")) + 1):
                widths[k - 1] = float(col.get("width"))
        sheets.append({"name": sheet.get("name"), "rows": rows, "frozen_rows": frozen,
                       "widths": [widths.get(k) for k in range(max(widths, default=-1) + 1)],
                       "types": sorted(types)})
    return {"sheets": sheets}


def main():
    args = sys.argv[1:]
    out = []
    for kind, path in zip(args[::2], args[1::2]):
        if kind == "xlsx":
            out.append(read_xlsx(path))
        else:
            out.append(read_delimited(path, "," if kind == "csv" else "\t"))
    sys.stdout.write(json.dumps(out, ensure_ascii=True))


if __name__ == "__main__":
    main()
