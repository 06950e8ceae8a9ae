// Pattern files for the tests, made by Python's zlib (raw deflate) from a small description.
#pragma once

#include <filesystem>
#include <string>

namespace vg::rsx::testing {

// Python source defining pattern(chunks, signature=b'') → bytes, where chunks is a list of
//   ('plain', data_bytes, items, item_size)           an untagged chunk
//   ('tagged', version, mode, entries)                mode 0 stored, 1 per entry, 0x81 whole;
//                                                     entries: lists of detection names
// and raw(d) (raw deflate). The tagged chunk's data is scrambled with the format's key.
inline constexpr const char* kPatternPython = R"PY(
import struct, sys, zlib
KEY = 0x6B
TAG = 0x1ABDE21A
def raw(d):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(d) + c.flush()
def item(name, k=1):
    n = name.encode()[:17].ljust(17, b'\0')
    return b'\xF3\xD3' + n + b'\0' + struct.pack('<H', k) + b'\0' * (4 * k)
def payload(names):
    lst = b''.join(item(n) for n in names)
    return b'\0' * 20 + struct.pack('<H', len(lst)) + lst
def entry(names, mode):
    p = payload(names)
    stored = raw(p) if mode == 1 else p
    return struct.pack('<HHHHH', 10, 0, 0, len(p), len(stored)) + stored
def tagged(version, mode, entries):
    area = b''.join(entry(names, mode) for names in entries)
    body = raw(area) if mode == 0x81 else area
    data = b'\0' * 10 + bytes([mode]) + b'\0' + struct.pack('<H', len(area)) + body
    return struct.pack('<IHIHH', TAG, len(data), 0, version, 1) + bytes(b ^ KEY for b in data)
def plain(data, items, size):
    return struct.pack('<IHIHH', 0x11223344, items, 0, 0, size) + data
def pattern(chunks, signature=b''):
    out = b''
    for c in chunks:
        out += plain(*c[1:]) if c[0] == 'plain' else tagged(*c[1:])
    return out + signature + struct.pack('<I', len(signature))
)PY";

// Runs `python` (after kPatternPython) with argv[1] = `file`; the script writes the file.
void makePatternFile(const std::filesystem::path& file, const std::string& python);

}  // namespace vg::rsx::testing
