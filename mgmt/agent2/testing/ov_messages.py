#!/usr/bin/python3
"""Decodes the product library's status, virus and event messages as the management server
receives them and checks their item IDs, types and order against the product's message layouts.

  ov_messages.py check FILE     FILE: one message's items in the SDK's wire form, preceded by a
                                JSON line {"kind": "status"|"virus"|"event", ...options}
Prints the decoded items as JSON and "ok", or the first difference; exit 0 when they match.

  ov_messages.py records FILE   FILE: the fake server's records as its /control/records gives
                                them; every status (1701), virus (1703) and event (1501) message
                                among them is checked (a status log's entity type, component
                                groups and start-up time as the message holds them) and printed:
                                a line "virus log (1703) of NAME: ok" (or its first difference)
                                and its items.
Exit 0 when at least one message was found and all match.
Status options: "entity" 4 or 5, "table" false (server.ini components) or the component groups as
a list [[group, [component type, with mark], ...], ...], "startup" false for a scan server's log
without its last start-up time (2026, left out while "n/a").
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


def status_layout(entity, components, startup=True):
    out = [(11, U32), (1001, W), (2021, U32), (2183, U16), (2055, U16), (2008, W),
           (2189, W), (2190, W), (2191, I16), (2192, I16), (2036, I16), (2067, BYTES)]
    if entity == 5:
        # A scan server's last start-up time is left out while it is "n/a".
        out += ([(2026, W)] if startup else []) + [(2401, U32)]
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
        table = options.get("table")
        if not isinstance(table, list):
            table = [[3002, [True, True, True]], [3003, [True] * 6]]
        return status_layout(options["entity"], [(g, m) for g, m in table],
                             options.get("startup", True))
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


KINDS = {1701: "status", 1703: "virus", 1501: "event"}
# The status log's groups that are not component groups.
STATUS_GROUPS = {3018, 3019, 3022, 3020, 3006, 3021, 3023, 3024, 3034, 3035, 3036, 3041, 3044,
                 3045}


def status_options(items):
    """A status log's entity type and component groups, as the message holds them."""
    entity = 5 if any(item == 2401 for item, _, _ in items) else 4
    table, depth, marks = [], 0, None
    for item, kind, _ in items:
        if kind == GROUP_START:
            depth += 1
            if depth == 1 and item not in STATUS_GROUPS:
                table.append([item, []])
                marks = table[-1][1]
            elif depth == 2 and marks is not None and item == 3001:
                marks.append(False)
        elif kind == GROUP_END:
            depth -= 1
            if depth == 0:
                marks = None
        elif depth == 2 and marks is not None and item == 2272:
            marks[-1] = True
    startup = any(item == 2026 for item, _, _ in items)
    return {"kind": "status", "entity": entity, "table": table, "startup": startup}


def shown(items, width=96, indent="    "):
    """The items as "id=value" words ("[group" … "]" around a group's), wrapped."""
    words = []
    for item, kind, value in items:
        if kind == GROUP_START:
            words.append("[%d" % item)
        elif kind == GROUP_END:
            words.append("]")
        else:
            words.append("%d=%s" % (item, json.dumps(value, ensure_ascii=False)
                                    if isinstance(value, str) else value))
    lines, line = [], indent
    for word in words:
        if len(line) + len(word) + 1 > width and line.strip():
            lines.append(line)
            line = indent
        line += ("" if line == indent else " ") + word
    if line.strip():
        lines.append(line)
    return "\n".join(lines)


def check_records(records):
    found = failed = 0
    for record in records:
        items = record.get("items")
        if record.get("path") != "/message" or not items:
            continue
        first = next((value for item, _, value in items if item == 11), None)
        kind = KINDS.get(first)
        if kind is None:
            continue
        options = status_options(items) if kind == "status" else {"kind": kind}
        problem = check(options, items)
        found += 1
        failed += problem is not None
        name = next((value for item, _, value in items if item == 2008), "")
        entity = " entity %d" % options["entity"] if kind == "status" else ""
        print("%s log (%d)%s of %s: %s" % (kind, first, entity, name or "?", problem or "ok"))
        print(shown(items))
    if not found:
        print("no status, virus or event message among the records")
    return 0 if found and not failed else 1


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "records":
        with open(sys.argv[2], encoding="utf-8") as source:
            return check_records(json.load(source))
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
