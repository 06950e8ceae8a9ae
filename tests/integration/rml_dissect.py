#!/usr/bin/python3
"""Reads the TCP connections to router ports from a tcpdump capture and says what crossed on each.

  rml_dissect.py <capture.pcap> <port>...

A router's hop starts either with the plain marker "BQXPLAIN" followed by RML messages, or with a
TLS handshake. For each connection (in the order of their first packet) one line:
  plain <level>,<ttl>,<destination>,<previous hop> …   the RML headers sent each way, in order
  tls <records>                                          every byte both ways was a TLS record
  other <first bytes in hex>                             anything else (exit status 1)
The RML header (big-endian): u32 total, u16 header length, u32 body length, u16 reserved,
u16 TTL, u16 transport class, u16 security level, u16 checksum, then the destination and the
previous hop, each NUL-terminated.
"""
import struct
import sys


def packets(path):
    with open(path, 'rb') as capture:
        data = capture.read()
    magic = struct.unpack('<I', data[:4])[0]
    order = '<' if magic in (0xa1b2c3d4, 0xa1b23c4d) else '>'
    link = struct.unpack(order + 'I', data[20:24])[0]
    at = 24
    while at + 16 <= len(data):
        _, _, captured, _ = struct.unpack(order + 'IIII', data[at:at + 16])
        frame = data[at + 16:at + 16 + captured]
        at += 16 + captured
        if link == 1:  # Ethernet, as Linux captures its loopback
            if frame[12:14] != b'\x08\x00':
                continue
            ip = frame[14:]
        elif link == 113:  # Linux cooked
            ip = frame[16:]
        else:
            continue
        if len(ip) < 20 or ip[9] != 6:
            continue
        tcp = ip[(ip[0] & 15) * 4:struct.unpack('>H', ip[2:4])[0]]
        source, destination, sequence = struct.unpack('>HHI', tcp[:8])
        yield source, destination, sequence, tcp[(tcp[12] >> 4) * 4:]


def streams(path, ports):
    """{(client port, router port): [bytes to the router, bytes from it]} in the order
    connections began."""
    found, seen = {}, set()
    for source, destination, sequence, payload in packets(path):
        if destination in ports:
            client, direction = (source, destination), 0
        elif source in ports:
            client, direction = (destination, source), 1
        else:
            continue
        stream = found.setdefault(client, [bytearray(), bytearray()])
        if payload and (client, direction, sequence) not in seen:  # a retransmission once
            seen.add((client, direction, sequence))
            stream[direction] += payload
    return found


def tls_records(data):
    at, count = 0, 0
    while at < len(data):
        if at + 5 > len(data) or data[at] not in (20, 21, 22, 23) or data[at + 1] != 3:
            return None
        at += 5 + struct.unpack('>H', data[at + 3:at + 5])[0]
        count += 1
    return count if at == len(data) else None


def rml_headers(data):
    headers, at = [], 0
    while at + 22 <= len(data):
        total, header_length, body_length, _, ttl, _, level, _ = struct.unpack('>IHIHHHHH', data[at:at + 20])
        if total != header_length + body_length or at + header_length > len(data):
            return None
        texts = bytes(data[at + 20:at + header_length]).split(b'\0')
        headers.append('%d,%d,%s,%s' % (level, ttl, texts[0].decode('latin-1'), texts[1].decode('latin-1')))
        at += total
    return headers if at == len(data) else None


def main():
    status = 0
    for sent, received in streams(sys.argv[1], {int(port) for port in sys.argv[2:]}).values():
        if sent.startswith(b'BQXPLAIN'):
            there, back = rml_headers(sent[8:]), rml_headers(received)
            if there is not None and back is not None:
                print('plain', ' '.join(there + back))
                continue
        elif sent[:1] == b'\x16':
            sent_records, received_records = tls_records(sent), tls_records(received)
            if sent_records is not None and received_records is not None:
                print('tls', sent_records + received_records)
                continue
        elif not sent and not received:
            continue
        print('other', bytes(sent[:16]).hex())
        status = 1
    return status


if __name__ == '__main__':
    sys.exit(main())
