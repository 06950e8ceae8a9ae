"""Reads what the test management server received ("<type> <body as hex>" per line), decodes
every body with struct, has xmllint check every document in it, and prints one line per request.
Exits 1 at the first body or document that does not hold together."""
import subprocess
import sys
import xml.etree.ElementTree as ET

LOG_TYPES = {1701: "SC_LOG_STATUS_REQUEST", 1501: "SC_LOG_EVENT_REQUEST",
             1703: "SC_LOG_VIRUS_REQUEST", 1503: "SC_LOG_EVENT_TRACKING_ID_REQUEST",
             1705: "SC_LOG_SECURITY_REQUEST", 1707: "SC_LOG_WEB_SECURITY_REQUEST"}


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        import struct
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("body ends inside a %s field" % fmt)
        value = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return value[0]

    def raw(self, count):
        if self.at + count > len(self.data):
            raise ValueError("body ends inside a %d-byte field" % count)
        value = self.data[self.at:self.at + count]
        self.at += count
        return value

    def text(self):
        end = self.data.find(b"\0", self.at)
        if end < 0:
            raise ValueError("text without its NUL")
        value = self.data[self.at:end].decode("utf-8")
        self.at = end + 1
        return value

    def done(self):
        if self.at != len(self.data):
            raise ValueError("%d bytes after the last field" % (len(self.data) - self.at))


def checked(document):
    run = subprocess.run(["xmllint", "--noout", "-"], input=document.encode("utf-8"),
                         capture_output=True)
    if run.returncode != 0:
        raise ValueError("xmllint: " + run.stderr.decode(errors="replace"))
    return ET.fromstring(document.encode("utf-8"))


def parameters(root):
    return ",".join("%s=%s" % (p.get("Name"), p.get("Value")) for p in root.iter("P"))


def describe(kind, body):
    r = Reader(body)
    if kind in LOG_TYPES:
        total = r.take(">I")
        if total != len(body):
            raise ValueError("total %d for a body of %d bytes" % (total, len(body)))
        product, source, document = r.text(), r.text(), r.text()
        r.done()
        root = checked(document)
        msg = root.find("MSG")
        if root.get("SrcID") != source or msg is None or msg.get("Type") != LOG_TYPES[kind]:
            raise ValueError("log %d: source %s, document %s" % (kind, source, document))
        return "log %d %s %s %s" % (kind, product, source, msg.get("Type"))
    if kind == 220:
        login, empty, server, product = r.text(), r.text(), r.text(), r.text()
        guid, _router = r.raw(16).hex().upper(), r.raw(16)
        entity_type, parent = r.take(">h"), r.raw(16).hex().upper()
        name, product_version, menu_version = r.text(), r.text(), r.text()
        constant, language, reserved = r.take(">i"), r.text(), r.text()
        length = r.take(">I")
        document = r.raw(length)
        r.done()
        if not document.endswith(b"\0") or constant != 1 or reserved or empty:
            raise ValueError("registration body: %r" % body)
        root = checked(document[:-1].decode("utf-8"))
        return "register login=%s %s %s guid=%s type=%d parent=%s name=%s versions=%s/%s " \
               "language=%s msg=%s %s" % (login, server, product, guid, entity_type, parent,
                                          name, product_version, menu_version, language,
                                          root.find("MSG").get("Type"), parameters(root))
    if kind == 222:
        login, empty, server = r.text(), r.text(), r.text()
        guid, document = r.raw(16).hex().upper(), r.text()
        r.done()
        root = checked(document)
        return "unregister login=%s %s guid=%s src=%s msg=%s" % (
            login, server, guid, root.get("SrcID"), root.find("MSG").get("Type"))
    if kind == 667:
        mask, count = r.take(">i"), r.take(">i")
        guid, status = r.raw(16).hex().upper(), r.take(">i")
        icon = r.text() if mask == 0xC000 else None
        r.done()
        if count != 1:
            raise ValueError("entity count %d" % count)
        return "status mask=0x%x guid=%s status=%d%s" % (
            mask, guid, status, "" if icon is None else " icon=" + icon)
    return "other %d" % kind


def main(path):
    for line in open(path):
        words = line.split()
        if not words:
            continue
        kind, body = int(words[0]), bytes.fromhex(words[1] if len(words) > 1 else "")
        try:
            print(describe(kind, body))
        except (ValueError, ET.ParseError, UnicodeDecodeError) as problem:
            print("request %d: %s" % (kind, problem))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
