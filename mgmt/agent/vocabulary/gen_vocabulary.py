#!/usr/bin/env python3
# Turns vocabulary.txt into the vocabulary's lookups: a header with one value-to-name lookup in
# 8-bit and UTF-16 form and one name-to-value lookup per table, and their tables.
import sys


def read(path):
    tables, aliases, order, requests = {}, {}, [], []
    current = None
    for raw in open(path, encoding="ascii"):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if words[0] == "enum":
            current = words[1]
            order.append(current)
            tables[current] = []
        elif words[0] == "alias":
            aliases.setdefault(words[1], []).append((int(words[2], 0), words[3]))
        else:
            value = int(words[0], 0)
            if value >= 2**31:
                value -= 2**32
            tables[current].append((value, words[1]))
            if len(words) > 2 and words[2] == "request":
                requests.append(value)
    return order, tables, aliases, sorted(requests)


def lookup_stem(enum):
    rest = enum[len("EN_"):]
    return rest[0].lower() + rest[1:]


def main(data, header, source):
    order, tables, aliases, requests = read(data)
    h = ["// Generated from vocabulary.txt by gen_vocabulary.py: do not edit.", "#pragma once", "",
         "#include <cstdint>", "", '#include "mgmt/agent/vocabulary/vocabulary_lookup.h"', "",
         "namespace vg::agent {", ""]
    c = ["// Generated from vocabulary.txt by gen_vocabulary.py: do not edit.",
         '#include "mgmt/agent/vocabulary/vocabulary.h"', "",
         '#include "mgmt/agent/vocabulary/vocabulary_lookup.h"', "", "namespace vg::agent {",
         "namespace {", ""]
    functions = []
    for enum in order:
        stem = lookup_stem(enum)
        rows = tables[enum]
        names = rows + aliases.get(enum, [])
        by_value = sorted(enumerate(rows), key=lambda r: (r[1][0], r[0]))
        by_name = sorted(enumerate(names), key=lambda r: (r[1][1].encode(), r[0]))
        h.append("// %s: %d names." % (enum, len(rows)))
        h.append("inline constexpr int k%sNames = %d;" % (enum[3:], len(rows)))
        h.append("const char* EN_%sToName(std::int32_t value);" % stem)
        h.append("const char16_t* EN_%sToNameW(std::int32_t value);" % stem)
        h.append("std::int32_t EN_nameTo%s(const char* name);" % enum[3:])
        h.append("")
        c.append("constexpr VocabularyEntry k%sByValue[] = {" % enum[3:])
        for _, (value, name) in by_value:
            c.append('    {%d, "%s", u"%s"},' % (value, name, name))
        c.append("};")
        c.append("constexpr VocabularyEntry k%sByName[] = {" % enum[3:])
        for _, (value, name) in by_name:
            c.append('    {%d, "%s", u"%s"},' % (value, name, name))
        c.append("};")
        c.append("")
        missing = "0" if enum == "EN_PriorityClass" else "-1"
        functions += [
            "const char* EN_%sToName(std::int32_t value) {" % stem,
            "  const VocabularyEntry* entry = entryOfValue(k%sByValue, value);" % enum[3:],
            "  return entry ? entry->name : nullptr;",
            "}",
            "const char16_t* EN_%sToNameW(std::int32_t value) {" % stem,
            "  const VocabularyEntry* entry = entryOfValue(k%sByValue, value);" % enum[3:],
            "  return entry ? entry->wideName : nullptr;",
            "}",
            "std::int32_t EN_nameTo%s(const char* name) {" % enum[3:],
            "  const VocabularyEntry* entry = entryOfName(k%sByName, name);" % enum[3:],
            "  return entry ? entry->value : %s;" % missing,
            "}",
            "",
        ]
    h += ["// Every table's lookups, in the order of vocabulary.txt.",
          "struct VocabularyLookups {",
          "  const char* enumeration;",
          "  int names;",
          "  const char* (*toName)(std::int32_t value);",
          "  const char16_t* (*toNameW)(std::int32_t value);",
          "  std::int32_t (*nameTo)(const char* name);",
          "  const VocabularyEntry* rows;  // the table's rows (`names` of them), by value",
          "};",
          "inline constexpr int kVocabularyTables = %d;" % len(order),
          "extern const VocabularyLookups kVocabularyLookups[kVocabularyTables];", ""]
    h += ["// The command IDs that have a reply (ID + 1), ascending.",
          "inline constexpr int kCommandRequestsWithReplyCount = %d;" % len(requests),
          "extern const std::int32_t kCommandRequestsWithReply[kCommandRequestsWithReplyCount];",
          ""]
    h.append("}  // namespace vg::agent")
    c.append("}  // namespace")
    c.append("")
    c.append("const std::int32_t kCommandRequestsWithReply[kCommandRequestsWithReplyCount] = {")
    c.append("    " + ", ".join(str(v) for v in requests) + ",")
    c.append("};")
    c.append("")
    c += functions
    c.append("const VocabularyLookups kVocabularyLookups[kVocabularyTables] = {")
    for enum in order:
        stem = lookup_stem(enum)
        c.append('    {"%s", %d, EN_%sToName, EN_%sToNameW, EN_nameTo%s, k%sByValue},' %
                 (enum, len(tables[enum]), stem, stem, enum[3:], enum[3:]))
    c.append("};")
    c.append("")
    c.append("}  // namespace vg::agent")
    open(header, "w").write("\n".join(h) + "\n")
    open(source, "w").write("\n".join(c) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])
