#!/usr/bin/env python3
"""Parses an SVG file as XML and prints, as JSON, each element that has a
class: its tag, its attributes, its text and the text of its <title>, in
document order. Exits non-zero, with the parser's message, if the file is not
well-formed XML."""
import json
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def main() -> int:
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as e:
        print(f"not well-formed XML: {e}", file=sys.stderr)
        return 1
    out = []
    for element in root.iter():
        if "class" not in element.attrib:
            continue
        title = element.find(SVG + "title")
        out.append({
            "tag": element.tag.removeprefix(SVG),
            "attributes": dict(element.attrib),
            "text": "".join(element.itertext()) if title is None else (element.text or ""),
            "title": None if title is None else title.text,
        })
    print(json.dumps({"root": root.tag.removeprefix(SVG), "elements": out}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
