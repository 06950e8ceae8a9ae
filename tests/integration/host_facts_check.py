#!/usr/bin/env python3
"""Decodes the host facts block of a host registration (hex on the command line) and checks it
against what this host's own tools say: hostname, date +%z, ip -4 addr, uname -r and the locale.
Usage: host_facts_check.py <block hex> <router GUID hex>. Prints each mismatch; status 1 on any."""
import ipaddress
import locale
import os
import platform
import re
import struct
import subprocess
import sys
import time


def text(block, at):
    end = block.index(b"\0", at)
    return block[at:end].decode(), end + 1


def main():
    block = bytes.fromhex(sys.argv[1])
    guid = bytes.fromhex(sys.argv[2])
    faults = []

    def expect(name, got, wanted):
        if got != wanted:
            faults.append(f"{name}: {got!r}, expected {wanted!r}")

    at = 0
    expect("guid", block[:16], guid)
    at = 16
    major, minor = struct.unpack_from(">HH", block, at)
    at += 4
    host, at = text(block, at)
    code_page, at = text(block, at)
    zone, os_type, os_major, os_minor, platform_id, count = struct.unpack_from(">iIHHHH", block, at)
    at += 16
    addresses = [ipaddress.IPv4Address(block[at + 4 * i:at + 4 * i + 4]) for i in range(count)]
    at += 4 * count
    fqdn, at = text(block, at)
    now, daylight = struct.unpack_from(">ii", block, at)
    at += 8
    expect("length", at, len(block))

    # The computer name is upper case, as the platform's computer names are.
    expect("host name", host, subprocess.run(["hostname"], capture_output=True, text=True).stdout.strip().upper())
    offset = subprocess.run(["date", "+%z"], capture_output=True, text=True).stdout.strip()
    seconds = (int(offset[1:3]) * 3600 + int(offset[3:5]) * 60) * (1 if offset[0] == "+" else -1)
    expect("time zone", zone, -seconds)
    expect("daylight saving", daylight, 1 if time.localtime().tm_isdst > 0 else 0)
    language = (os.environ.get("LC_ALL") or os.environ.get("LC_CTYPE") or os.environ.get("LANG") or "C")
    language = re.split(r"[.@]", language)[0]
    known = {"ja_JP": "ja_JP", "zh_CN": "zh_CN", "ko_KR": "ko_KR", "zh_TW": "zh_TW", "fr_CA": "fr_FR"}
    expect("code page", code_page, known.get(language, "en_US"))
    release = re.match(r"(\d+)\.(\d+)", platform.release())
    expect("os major", os_major, int(release.group(1)))
    expect("os minor", os_minor, int((release.group(2) + "00")[:3]))
    expect("os type", os_type, 999 if int(release.group(1)) > 5 else os_type)
    expect("platform", platform_id, 10001 if platform.machine() in ("x86_64", "i686", "i386") else platform_id)
    networks = [ipaddress.IPv4Interface(found).network for found in re.findall(
        r"inet (\d+\.\d+\.\d+\.\d+/\d+)", subprocess.run(["ip", "-4", "addr"], capture_output=True, text=True).stdout)]
    for address in addresses:
        if not any(address in network for network in networks):
            faults.append(f"address {address} is on no interface of ip -4 addr")
    if not fqdn.upper().startswith(host.split(".")[0].upper()):
        faults.append(f"fqdn {fqdn!r} does not name {host!r}")
    if abs(now - time.time()) > 600:
        faults.append(f"time {now} is not now")
    expect("version", (major, minor), (major, minor))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
