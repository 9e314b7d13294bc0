#!/usr/bin/env python3
"""Reads an exported file back the way other programs would and prints it as JSON.

  read_back.py KIND FILE [KIND FILE ...]   prints a JSON list, one entry per file
  csv   CSV by the csv module
  tsv   tab-separated clipboard text, same reader
  xlsx  every sheet's cells from the sheet XML in the zip

For csv/tsv: {"bom": bool, "rows": [[...]], "canonical": bool, "guessed_rows": [[...]]},
where canonical says the file is exactly what the csv module writes for those rows
with CRLF line ends and minimal quoting (for csv, a field holding ';' or a tab
quoted as well), and guessed_rows are the rows as a spreadsheet reads them that
splits at comma, semicolon and tab alike (LibreOffice's default import).
For xlsx: {"sheets": [{"name", "rows", "frozen_rows", "widths", "types",
"cell_types", "data_cells", "not_text_cells"}]}, rows as a spreadsheet shows them (missing cells
and rows empty, _xHHHH_ decoded); data_cells counts the cells below the header row,
not_text_cells names those among them whose style is not the text format "@".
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


def quoted_also(rows, delimiter, also):
    """What the csv module writes for rows when a field holding any of `also` is
    quoted too."""
    out = []
    for row in rows:
        fields = []
        for v in row:
            if any(ch in v for ch in delimiter + '"\r\n' + also):
                fields.append('"' + v.replace('"', '""') + '"')
            else:
                fields.append(v)
        # The csv module's one empty field on a line of its own.
        out.append('""' if row == [""] else delimiter.join(fields))
    return "".join(line + "\r\n" for line in out)


def split_any(text, separators):
    """Rows as a spreadsheet importing with several separators at once reads them:
    a field that starts with a quote runs to its closing quote, any other field
    ends at the first separator or line end."""
    rows, row, i, n = [], [], 0, len(text)
    while i < n:
        if text[i] == '"':
            value, i = [], i + 1
            while i < n:
                if text[i] == '"':
                    if i + 1 < n and text[i + 1] == '"':
                        value.append('"')
                        i += 2
                        continue
                    i += 1
                    break
                value.append(text[i])
                i += 1
            field = "".join(value)
            # Anything up to the next separator or line end joins the field.
            while i < n and text[i] not in separators and text[i] not in "\r\n":
                field += text[i]
                i += 1
        else:
            start = i
            while i < n and text[i] not in separators and text[i] not in "\r\n":
                i += 1
            field = text[start:i]
        row.append(field)
        if i < n and text[i] in separators:
            i += 1
            if i == n:
                row.append("")
            continue
        if text.startswith("\r\n", i):
            i += 2
        elif i < n:
            i += 1
        rows.append(row)
        row = []
    if row:
        rows.append(row)
    return rows


def read_delimited(path, delimiter):
    raw = open(path, "rb").read()
    bom = raw.startswith(b"\xef\xbb\xbf")
    text = raw.decode("utf-8-sig").replace("\0", NUL_STAND_IN)
    rows = [[v.replace(NUL_STAND_IN, "\0") for v in row]
            for row in csv.reader(io.StringIO(text, newline=""), delimiter=delimiter, strict=True)]
    stand_in = [[v.replace("\0", NUL_STAND_IN) for v in row] for row in rows]
    if delimiter == ",":
        again = quoted_also(stand_in, delimiter, ";\t")
    else:
        buffer = io.StringIO(newline="")
        csv.writer(buffer, delimiter=delimiter, lineterminator="\r\n").writerows(stand_in)
        again = buffer.getvalue()
    guessed = [[v.replace(NUL_STAND_IN, "\0") for v in row] for row in split_any(text, ",;\t")]
    return {"bom": bom, "rows": rows, "canonical": again == text, "guessed_rows": guessed}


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


TEXT_FORMAT_ID = 49  # the built-in number format "@"


def text_styles(z):
    """Indexes of the cell styles whose number format is text."""
    root = ET.fromstring(z.read("xl/styles.xml"))
    text_ids = {TEXT_FORMAT_ID}
    for fmt in root.iter(MAIN + "numFmt"):
        if fmt.get("formatCode") == "@":
            text_ids.add(int(fmt.get("numFmtId")))
    xfs = root.find(MAIN + "cellXfs")
    return {i for i, xf in enumerate(xfs.iter(MAIN + "xf")) if int(xf.get("numFmtId", "0")) in text_ids}


def read_xlsx(path):
    z = zipfile.ZipFile(path)
    names = set(z.namelist())
    text_style = text_styles(z)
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
        cell_types = {}
        types = set()
        data_cells = 0
        not_text = []
        for row in root.iter(MAIN + "row"):
            r = int(row.get("r")) - 1
            for c in row.iter(MAIN + "c"):
                t = c.get("t", "n")
                types.add(t)
                if r > 0:
                    data_cells += 1
                    if int(c.get("s", "0")) not in text_style:
                        not_text.append(c.get("r"))
                if t == "inlineStr":
                    value = string_item(c.find(MAIN + "is"))
                elif t == "s":
                    value = shared[int(c.find(MAIN + "v").text)]
                else:
                    v = c.find(MAIN + "v")
                    value = unescape(v.text or "") if v is not None else ""
                cells[(r, column_index(c.get("r")))] = value
                cell_types[(r, column_index(c.get("r")))] = t
        height = max((r for r, _ in cells), default=-1) + 1
        width = max((k for _, k in cells), default=-1) + 1
        rows = [[cells.get((r, k), "") for k in range(width)] for r in range(height)]
        # Each cell's type as the rows hold them: "s" or "inlineStr" for text, "n" for a
        # number, "" for no cell.
        row_types = [[cell_types.get((r, k), "") for k in range(width)] for r in range(height)]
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
                       "types": sorted(types), "cell_types": row_types, "data_cells": data_cells,
                       "not_text_cells": not_text})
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
