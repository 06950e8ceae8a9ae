#!/usr/bin/python3
"""Decodes the product library's status, virus and event messages as the management server
receives them and checks their item IDs, types and order against the product's message layouts.

  ov_messages.py check FILE     FILE: one message's items in the SDK's wire form, preceded by a
                                JSON line {"kind": "status"|"virus"|"event", ...options}
Prints the decoded items as JSON and "ok", or the first difference; exit 0 when they match.
Status options: "entity" 4 or 5, "table" false (server.ini components) or the component groups as
a list [[group, [component type, with mark], ...], ...].
"""
import json
import sys

from fake_ov_server import BYTES, GROUP_END, GROUP_START, I16, U16, U32, WIDE, decode_items

W = WIDE


def group(gid, inner=()):
    return [(gid, GROUP_START)] + list(inner) + [(gid, GROUP_END)]


def component(mark):
    inner = [(2052, U32), (2053, W), (2054, W)] + ([(2272, I16)] if mark else [])
    return group(3001, inner)


def status_layout(entity, components):
    out = [(11, U32), (1001, W), (2021, U32), (2183, U16), (2055, U16), (2008, W),
           (2189, W), (2190, W), (2191, I16), (2192, I16), (2036, I16), (2067, BYTES)]
    if entity == 5:
        out += [(2026, W), (2401, U32)]
    out += group(3018, group(3001, [(2010, W), (2011, W)]))
    out += group(3019, group(3001, [(2014, W), (2015, U32), (2057, U32), (2056, U32), (2016, W),
                                    (2278, U32), (2279, W), (2280, U32)]))
    if entity == 4:
        out += group(3022) + group(3020)
    for gid, marks in components:
        inner = []
        for mark in marks:
            inner += component(mark)
        out += group(gid, inner)
    for gid in (3006, 3021, 3023, 3024, 3034, 3035, 3036, 3041):
        out += group(gid)
    if entity == 5:
        out += group(3044) + group(3045)
        out += [(2333, W), (2434, W), (2323, W), (2402, I16), (2022, W), (2403, W)]
    out += [(2003, W), (2004, W), (2005, W), (2012, W)]
    return out


VIRUS = [(1001, W), (2021, I16), (2183, U16), (2055, U16), (2008, W), (2014, W), (2056, U16),
         (2057, U32), (2058, I16), (2059, I16), (2001, W), (2002, I16), (2060, U16), (2061, W),
         (2062, I16), (2118, I16), (2068, I16), (1133, W), (2119, I16), (1011, I16), (1012, I16),
         (2120, I16), (2121, I16), (1066, W), (2122, W), (2123, W), (2124, W), (2125, W),
         (2076, U32), (2077, W), (2028, W), (2127, I16), (2096, W), (2128, W), (2129, W),
         (2130, W), (2131, W), (2132, I16), (2133, W), (2134, I16), (2135, W), (2136, W),
         (2108, I16), (2109, I16), (2137, I16), (2138, I16)]
EVENT = [(1001, W), (2021, I16), (2055, W), (2008, W), (2014, W), (2056, I16), (2057, U32),
         (2058, I16), (2059, I16), (2001, W), (2002, I16), (2060, I16), (2061, W), (2062, I16),
         (2063, U32), (2064, W), (2066, I16)]


def layout(options):
    kind = options["kind"]
    if kind == "status":
        table = options.get("table") or [[3002, [True, True, True]],
                                         [3003, [True] * 6]]
        return status_layout(options["entity"], [(g, m) for g, m in table])
    if kind == "virus":
        return [(11, U32)] + VIRUS + [(2012, W), (2151, W)]
    if kind == "event":
        return [(11, U32)] + EVENT
    raise ValueError("unknown kind " + kind)


FIXED = {"status": {11: 1701, 2183: 1}, "virus": {11: 1703}, "event": {11: 1501}}


def check(options, items):
    expected = layout(options)
    got = [(item, kind) for item, kind, _ in items]
    for index, (want, have) in enumerate(zip(expected, got)):
        if want != have:
            return "item %d: expected %s, got %s" % (index, want, have)
    if len(expected) != len(got):
        return "expected %d items, got %d" % (len(expected), len(got))
    for item, kind, value in items:
        fixed = FIXED[options["kind"]].get(item)
        if fixed is not None and value != fixed:
            return "item %d holds %s, not %s" % (item, value, fixed)
    return None


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "check":
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[2], "rb") as source:
        options = json.loads(source.readline())
        items = decode_items(source.read())
    print(json.dumps(items))
    problem = check(options, items)
    print(problem or "ok")
    return 1 if problem else 0


if __name__ == "__main__":
    sys.exit(main())
