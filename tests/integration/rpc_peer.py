#!/usr/bin/python3
"""Independent peers of the scan-server RPC for the integration tests.

  rpc_peer.py call <port> <key hex> <result file>   impacket client against the server
  rpc_peer.py unpack <key hex> <packed file> <result file>   decrypts a packed request
  rpc_peer.py eventback <port> <key hex> <result file>   hostile reports to an information server
  rpc_peer.py eventback-consoles <port> <key hex> <server name> <console address> <console port>
      <result file>
      the four reports that name a console (scan status, remote-setup status, the end of an
      update and of an extended update), all packed, for the console at that address and port
  rpc_peer.py scan <port> <key hex> <server file> <result file>
      an engine settings round trip, a log batch and a download of the file by the "_Ex"
      requests (4 KB per round trip), all packed
  rpc_peer.py tasks <host> <port> <key hex> <result file>
      the server's tasks through the task requests: header, schedule, next run time and the
      items in their order (pattern update, timed scan now, statistics), as hex
  rpc_peer.py join <port> <key hex> <IS name> <IS address> <IS key block text> <result file>
      asks the scan server to join the information server (which adds it to its domain)
  rpc_peer.py stubs <host> <port> <key hex> <safe folder> <result file>
      every code of every group in four forms (not packed, packed and empty, truncated, lying
      sizes), stubs whose own lengths lie, and raw packets out of the protocol's order; a scan
      that a request starts scans only the safe folder. Lines: "forms N", "answered N", one
      "unanswered <code> <form> <why>" per request without an answer, "raw <case> <outcome>",
      "ping <status>".
  rpc_peer.py records <host> <port> <key hex> <result file>
      the four server information records (0xA0006, 0xA0036, 0xA0031, 0xA0007) decoded with
      struct and checked against hostname, "date +%z" and "ip -j addr": "status a b c d", then
      "check <name> ok" (or what differs) per field, then "show <field>: <value>" lines of the
      status record
  rpc_peer.py policy <host> <port> <key hex> <remote path> <local file> <result file>
      writes the outbreak-prevention policy through the remote-file requests, applies it (0x50001)
      and reads it back (0x50002) with a reply of its size + 4 and one byte less
  rpc_peer.py latency <host> <port> <key hex> <count> <result file>
      the latency of the ping and of the four record requests, each asked <count> times:
      "<name> <p50 us> <p99 us>"
  rpc_peer.py admin <host> <port> <key hex> <console address> <caller value> <result file>
      an update request (0xA0008) for the console and the rollback information (0xA000E)

  rpc_peer.py filer-scan <port> <result file>
      the filer bridge's scan-request interface: every procedure with its stub data ("stubN
      <hex>", "replyN <hex>"), a malformed string, an opnum out of range, and a call from
      127.0.0.5, which is no filer
  rpc_peer.py filer-serve <port file> <result file>
      a filer's completion interface (impacket's DCERPCServer) on 127.0.0.1: writes its port,
      then one line per call decoded with impacket's NDR structures, until it is stopped
  rpc_peer.py filer-accept <port file> <result file>
      the same filer answering 0 to every call, its client information naming PC9 at 10.0.0.9
  rpc_peer.py filer-request <port> <request id> <path> <result file>
      one VS_ScanRequest to the filer bridge ("reply <hex>")
  rpc_peer.py packed <port> <key hex> <code> <data hex> <output bytes> <result file>
      one packed request to the scan server ("status <n>")
  rpc_peer.py old <port> <file> <result file>
      a scan server of the previous generation through its old interface: the ping (10), the
      computer name (0), the file opened (56), read (57: "read <hex>", "count <n>", "ok <BOOL>")
      and closed (60), and the drive type of "C:\" (28)

Every check writes one "name value" line to the result file.
"""
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

INTERFACE = ('25288888-bd5b-11d1-9d53-0080c83a5c2c', '1.0')
OTHER_INTERFACE = ('12345678-1234-1234-1234-123456789abc', '1.0')


def pack(key, plain):
    header = b'VRP1' + struct.pack('<I', len(plain))
    nonce = os.urandom(12)
    return header + nonce + AESGCM(key).encrypt(nonce, plain, header)


def unpack(key, packed):
    header, nonce, body = packed[:8], packed[8:20], packed[20:]
    assert header[:4] == b'VRP1' and struct.unpack('<I', header[4:])[0] == len(body) - 16
    return AESGCM(key).decrypt(nonce, body, header)


def io_stub(code, data, out_len):
    stub = struct.pack('<II', code, len(data)) + data
    stub += b'\0' * (-len(stub) % 4)
    return stub + struct.pack('<II', len(data), out_len)


def io_status(answer, out_len):
    count = struct.unpack('<I', answer[:4])[0]
    assert count == out_len, (count, out_len)
    offset = 4 + count + (-(4 + count) % 4)
    return struct.unpack('<I', answer[offset:offset + 4])[0]


def io_output(answer, out_len):
    count = struct.unpack('<I', answer[:4])[0]
    assert count == out_len, (count, out_len)
    return answer[4:4 + count]


def connect_tcp(port, host='127.0.0.1'):
    from impacket.dcerpc.v5 import transport
    from impacket.uuid import uuidtup_to_bin
    rpc = transport.DCERPCTransportFactory('ncacn_ip_tcp:%s[%d]' % (host, port))
    dce = rpc.get_dce_rpc()
    dce.connect()
    dce.bind(uuidtup_to_bin(INTERFACE))
    return dce


def scan(port, key, server_file, results):
    import hashlib
    import time
    dce = connect_tcp(port)

    def io(code, data, out_len):
        dce.call(0, io_stub(code, pack(key, data), out_len))
        answer = dce.recv()
        return io_status(answer, out_len), io_output(answer, out_len)

    record = bytearray(range(256)) * 6 + bytearray(1708 - 1536)
    record[1612:1620] = struct.pack('<II', 1, 2)
    status, _ = io(0x30050, bytes(record), 1708)
    results.append('engine-set %d' % status)
    status, out = io(0x3004F, bytes(1708), 1708)
    results.append('engine-get %d %s' % (status, 'same' if out == bytes(record) else 'different'))

    first = bytearray(160)
    first[8:24] = struct.pack('<IIHHI', 0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 1033)
    status, _ = io(0x10001, bytes(first), 160)
    results.append('log-first %d' % status)
    status, out = io(0x10010, bytes(8 + 30 * 152), 8 + 30 * 152)
    results.append('log-batch %d %d' % (status, struct.unpack('<I', out[4:8])[0]))

    create = bytearray(552)
    path = server_file.encode('utf-16-le')
    create[4:4 + len(path)] = path
    create[524:540] = struct.pack('<IIII', 0x80000000, 7, 3, 0x80)
    status, out = io(0x20014, bytes(create), 552)
    handle = struct.unpack('<Q', out[544:552])[0]
    digest = hashlib.sha256()
    size = 0
    started = time.monotonic()
    while status == 0:
        block = bytearray(4112)
        block[4100:4112] = struct.pack('<IQ', 4096, handle)
        status, out = io(0x20016, bytes(block), 4112)
        count = struct.unpack('<I', out[4100:4104])[0]
        if status != 0 or count == 0:
            break
        digest.update(out[4:4 + count])
        size += count
    seconds = time.monotonic() - started
    close_status, _ = io(0x20015, struct.pack('<Q', handle), 8)
    with open(server_file, 'rb') as original:
        same = hashlib.sha256(original.read()).digest() == digest.digest()
    results.append('download %d %d %s %d' % (status, size, 'same' if same else 'different', close_status))
    sys.stderr.write('download: %.1f MB/s\n' % (size / seconds / 1e6 if seconds else 0))
    dce.disconnect()


def tasks(host, port, key, results):
    dce = connect_tcp(port, host)

    def io(code, data, out_len):
        dce.call(0, io_stub(code, pack(key, data), out_len))
        answer = dce.recv()
        return io_status(answer, out_len), io_output(answer, out_len)

    status, out = io(0x30102, bytes(4), 4)
    count = struct.unpack('<I', out[:4])[0] if status == 0 else 0
    results.append('count %d %d' % (status, count))
    if status != 0:
        dce.disconnect()
        return
    status, out = io(0x30103, struct.pack('<I', count) + bytes(196 * count), 4 + 196 * count)
    # Item requests by kind: (request, bytes after the header, where the item ends).
    readers = {4: (0x30113, 884, 196 + 884), 0x40: (0x30117, 3456, 196 + 3456),
               2: (0x30123, 1692 + 4, 196 + 1692)}
    for i in range(count):
        header = out[4 + 196 * i:4 + 196 * (i + 1)]
        name = header[:96].decode('utf-16-le').split('\0')[0]
        results.append('task %s %s' % (name, header.hex()))
        st, schedule = io(0x30107, header + bytes(20), 216)
        results.append('schedule %s %d %s' % (name, st, schedule[196:216].hex()))
        st, after = io(0x30121, header + bytes(4), 200)
        results.append('next %s %d %d' % (name, st, struct.unpack('<I', after[196:200])[0]))
        index = 1
        while True:
            st, found = io(0x30119, header + struct.pack('<I', index) + bytes(4), 204)
            if st != 0:
                break
            mask = struct.unpack('<I', found[200:204])[0]
            code, size, end = readers[mask]
            body = bytearray(size)
            if mask == 2:
                body[1692:1696] = struct.pack('<I', 8)  # no folder list asked for
            st, item = io(code, header + bytes(body), 196 + size)
            results.append('item %s %d %d %s' % (name, mask, st, item[196:end].hex()))
            index += 1
    dce.disconnect()


def join(port, key, name, address, key_block, results):
    dce = connect_tcp(port)
    claim = (name.encode('utf-16-le').ljust(98, b'\0')[:98] +
             address.encode('utf-16-le').ljust(32, b'\0')[:32] +
             key_block.encode('ascii').ljust(128, b'\0')[:127] + b'\0')
    dce.call(0, io_stub(0x1F0002, pack(key, claim), len(claim)))
    results.append('join %d' % io_status(dce.recv(), len(claim)))
    dce.disconnect()


def call(port, key, results):
    from impacket.dcerpc.v5 import transport
    from impacket.dcerpc.v5.rpcrt import DCERPCException
    from impacket.uuid import uuidtup_to_bin

    def connect():
        rpc = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % port)
        dce = rpc.get_dce_rpc()
        dce.connect()
        return dce

    dce = connect()
    dce.bind(uuidtup_to_bin(INTERFACE))
    dce.call(0, io_stub(0, b'', 0))
    results.append('ping %d' % io_status(dce.recv(), 0))
    dce.call(0, io_stub(0x1000A, pack(key, b'a code of no group'), 16))
    results.append('packed %d' % io_status(dce.recv(), 16))
    dce.call(0, io_stub(0x1000A, b'plain request bytes', 8))
    results.append('plain %d' % io_status(dce.recv(), 8))
    try:
        dce.call(5, io_stub(0, b'', 0))
        dce.recv()
        results.append('opnum answered')
    except DCERPCException as error:
        results.append('opnum %s' % ('fault' if 'op_rng' in str(error) else str(error).replace(' ', '_')))
    dce.disconnect()

    other = connect()
    try:
        other.bind(uuidtup_to_bin(OTHER_INTERFACE))
        results.append('unknown-interface bound')
    except DCERPCException as error:
        results.append('unknown-interface %s' % ('rejected' if 'rejected' in str(error) else str(error).replace(' ', '_')))
    other.disconnect()


def eventback(port, key, results):
    """Reports an information server must refuse, and two it must take."""
    dce = connect_tcp(port)

    def io(name, code, data, out_len):
        dce.call(0, io_stub(code, data, out_len))
        results.append('%s %d' % (name, io_status(dce.recv(), out_len)))

    def wide(text, size):
        return text.encode('utf-16-le').ljust(size, b'\0')[:size]

    exchange = wide('localhost', 32) + b'B' * 127 + b'\0'
    io('test-rpc', 0x1F0051, pack(key, wide('localhost', 32)), 32)
    io('unknown-code', 0x1F0099, pack(key, wide('localhost', 32)), 32)
    io('exchange-plain', 0x1F0052, exchange, 160)
    io('exchange-other-name', 0x1F0052, pack(key, wide('nosuchhost.invalid', 32) + exchange[32:]), 160)
    push = wide('localhost', 98) + wide('..\\..\\etc\\passwd', 522) + wide('/tmp/x', 522)
    io('push-outside', 0x1F0042, pack(key, push), 1142)
    io('garbage', 0x1F0017, os.urandom(200), 200)
    io('short-online', 0x1F0018, pack(key, wide('localhost', 40)), 40)
    dce.disconnect()


# Codes of each group: its known functions and some beyond them.
def stub_codes():
    codes = [0]
    for group in (0x1, 0x2, 0x5, 0xA, 0x1F):
        codes += [group << 16 | low for low in range(0x70)]
    for low in list(range(0x70)) + list(range(0x100, 0x130)) + [0x200, 0x201, 0x202] + \
            list(range(0x500, 0x524)):
        codes.append(0x30000 | low)
    return codes


SCAN_STARTS = (0x3000D, 0x30010)


def target_list(folder):
    item = folder.encode('utf-16-le').ljust(528, b'\0')[:526] + b'\0\0'
    return struct.pack('<II', 8 + len(item), 1) + item


def stubs(host, port, key, safe_folder, results):
    import socket
    from impacket.dcerpc.v5.rpcrt import DCERPCException

    state = {'dce': None}

    def connect():
        state['dce'] = connect_tcp(port, host)

    def exchange(stub):
        """The status, 'fault' or the reason there was no answer (a new connection follows)."""
        if state['dce'] is None:
            connect()
        try:
            state['dce'].call(0, stub)
            answer = state['dce'].recv()
        except DCERPCException as error:
            return 'fault', str(error).split(' ')[0]
        except (OSError, socket.error, EOFError) as error:
            state['dce'] = None
            return None, 'closed:%s' % type(error).__name__
        except Exception as error:  # impacket's own errors for a broken answer
            state['dce'] = None
            return None, 'broken:%s' % type(error).__name__
        count = struct.unpack('<I', answer[:4])[0] if len(answer) >= 4 else -1
        offset = 4 + count + (-(4 + count) % 4)
        if count < 0 or len(answer) < offset + 4:
            return None, 'short-answer'
        return 'status', struct.unpack('<I', answer[offset:offset + 4])[0]

    lying = struct.pack('<I', 0xFFFFFFF0) * 512
    forms = [('bare', lambda code: io_stub(code, b'', 0)),
             ('empty', lambda code: io_stub(code, pack(key, b''), 4096)),
             ('truncated', lambda code: io_stub(code, pack(key, b'\xff\xff\xff'), 4096)),
             ('lying', lambda code: io_stub(code, pack(key, lying), len(lying)))]
    sent = answered = 0
    for code in stub_codes():
        for name, build in forms:
            if code in SCAN_STARTS:
                # What a lying request leaves stored may start scans: they scan the safe folder.
                exchange(io_stub(0x30006, pack(key, bytes(1688)), 1688))
                exchange(io_stub(0x3000C, pack(key, target_list(safe_folder)), 0))
            sent += 1
            kind, value = exchange(build(code))
            if kind is None:
                results.append('unanswered 0x%x %s %s' % (code, name, value))
            else:
                answered += 1
    # Stubs whose own lengths lie: array count against the bytes, the input length word, and
    # reply sizes beyond what a request may ask.
    packed = pack(key, b'\0' * 16)
    lying_stubs = [
        ('count-beyond-bytes', struct.pack('<II', 0x30005, 4096) + packed),
        ('length-word-differs', struct.pack('<II', 0x30005, len(packed)) + packed +
         b'\0' * (-len(packed) % 4) + struct.pack('<II', len(packed) + 100, 16)),
        ('reply-beyond-limit', io_stub(0x30005, packed, 0xFFFFFFF0)),
        ('no-lengths', struct.pack('<I', 0x30521)),
        ('nothing', b''),
    ]
    for name, stub in lying_stubs:
        sent += 1
        kind, value = exchange(stub)
        if kind is None:
            results.append('unanswered stub %s %s' % (name, value))
        else:
            answered += 1
    results.insert(0, 'forms %d' % sent)
    results.insert(1, 'answered %d' % answered)
    raw_packets(host, port, results)
    if state['dce'] is not None:
        state['dce'].disconnect()
    dce = connect_tcp(port, host)
    dce.call(0, io_stub(0, b'', 0))
    results.append('ping %d' % io_status(dce.recv(), 0))
    dce.disconnect()


def pdu(kind, call_id, body, flags=3, frag_length=None, auth_length=0):
    length = 16 + len(body) if frag_length is None else frag_length
    return struct.pack('<BBBB4sHHI', 5, 0, kind, flags, b'\x10\0\0\0', length, auth_length,
                       call_id) + body


def bind_body():
    from impacket.uuid import uuidtup_to_bin
    ndr = uuidtup_to_bin(('8a885d04-1ceb-11c9-9fe8-08002b104860', '2.0'))
    return (struct.pack('<HHIBBH', 5840, 5840, 0, 1, 0, 0) + struct.pack('<HBB', 0, 1, 0) +
            uuidtup_to_bin(INTERFACE) + ndr)


def request_body(opnum, stub, context=0):
    return struct.pack('<IHH', len(stub), context, opnum) + stub


def raw_packets(host, port, results):
    """Packets out of order or with lying headers, each on a connection of its own and followed
    by a ping: the outcome is the kinds of the packets answered until the ping's response or the
    server's close ("quiet" when neither came within 10 s)."""
    import socket

    ping = pdu(0, 77, request_body(0, io_stub(0, b'', 0)))

    def run(packets):
        sock = socket.create_connection((host, port), timeout=10)
        kinds = []
        try:
            for packet in packets + [ping]:
                try:
                    sock.sendall(packet)
                except OSError:
                    break  # closed by the server: read what it sent
            data = b''
            while True:
                try:
                    chunk = sock.recv(65536)
                except socket.timeout:
                    kinds.append('quiet')
                    break
                except ConnectionResetError:
                    chunk = b''
                if not chunk:
                    kinds.append('closed')
                    break
                data += chunk
                while len(data) >= 16:
                    length = struct.unpack('<H', data[8:10])[0]
                    if length < 16 or len(data) < length:
                        break
                    kinds.append({12: 'ack', 13: 'nak', 3: 'fault', 2: 'response',
                                  15: 'alter-ack'}.get(data[2], 'type%d' % data[2]))
                    data = data[length:]
                if kinds and kinds[-1] == 'response':
                    break
        finally:
            sock.close()
        return ' '.join(kinds)

    bind = pdu(11, 1, bind_body())
    long_stub = io_stub(0, b'\0' * 4000, 0)
    first = pdu(0, 2, request_body(0, long_stub[:2000]), flags=1)
    rest = pdu(0, 2, request_body(0, long_stub[2000:]), flags=2)
    cases = [
        ('bind-between-fragments', [bind, first, pdu(11, 3, bind_body()), rest]),
        ('alter-between-fragments', [bind, first, pdu(14, 3, bind_body()), rest]),
        ('fragment-of-another-call', [bind, first, pdu(0, 9, request_body(0, long_stub[2000:]),
                                                       flags=2)]),
        ('request-before-bind', [pdu(0, 1, request_body(0, io_stub(0, b'', 0))), bind]),
        ('fragment-length-below-header', [bind, pdu(0, 2, b'', frag_length=10)]),
        ('auth-beyond-fragment', [bind, pdu(0, 2, request_body(0, io_stub(0, b'', 0)),
                                            auth_length=4000)]),
        ('bind-without-contexts', [pdu(11, 1, struct.pack('<HHIBBH', 5840, 5840, 0, 0, 0, 0)),
                                   bind]),
        ('unknown-packet-type', [bind, pdu(99, 2, b'\0' * 8)]),
        ('opnum-out-of-range', [bind, pdu(0, 2, request_body(7, io_stub(0, b'', 0)))]),
        ('unknown-context', [bind, pdu(0, 2, request_body(0, io_stub(0, b'', 0), context=5))]),
    ]
    for name, packets in cases:
        results.append('raw %s %s' % (name, run(packets)))


def packed_io(dce, key):
    def io(code, data, out_len):
        dce.call(0, io_stub(code, pack(key, data), out_len))
        answer = dce.recv()
        return io_status(answer, out_len), io_output(answer, out_len)
    return io


def narrow(raw):
    return raw.split(b'\0')[0].decode('utf-8', 'replace')


def wide_text(raw):
    return raw.decode('utf-16-le', 'replace').split('\0')[0]


def records(host, port, key, results):
    import json
    import socket
    import subprocess
    import time
    dce = connect_tcp(port, host)
    io = packed_io(dce, key)
    st_info, info = io(0xA0006, bytes(668), 668)
    st_ex, ex = io(0xA0036, bytes(840), 840)
    st_status, status = io(0xA0031, bytes(1368), 1368)
    st_old, old = io(0xA0007, bytes(441), 441)
    dce.disconnect()
    results.append('status %d %d %d %d' % (st_info, st_ex, st_status, st_old))

    def check(name, got, want):
        results.append('check %s %s' % (name, 'ok' if got == want else '%r!=%r' % (got, want)))

    def u32(raw, offset):
        return struct.unpack('<I', raw[offset:offset + 4])[0]

    def i32(raw, offset):
        return struct.unpack('<i', raw[offset:offset + 4])[0]

    name = socket.gethostname().split('.')[0].upper()[:15]
    offset = subprocess.run(['date', '+%z'], capture_output=True, text=True, check=True).stdout.strip()
    east = (1 if offset[0] == '+' else -1) * (int(offset[1:3]) * 3600 + int(offset[3:5]) * 60)
    daylight = 1 if time.localtime().tm_isdst > 0 else 0
    links = json.loads(subprocess.run(['ip', '-j', 'addr'], capture_output=True, text=True,
                                      check=True).stdout)
    want_ips, want_macs = [], []
    for link in links:
        if link.get('link_type') == 'loopback':
            continue
        mac = link.get('address', '')
        if link.get('link_type') == 'ether' and mac and mac != '00:00:00:00:00:00':
            want_macs.append(mac.upper().replace(':', '-'))
        if 'UP' in link.get('flags', []):
            want_ips += [a['local'] for a in link.get('addr_info', [])
                         if a.get('family') == 'inet' and not a['local'].startswith('127.')]

    check('info-zero', u32(info, 0), 0)
    check('info-product', narrow(info[24:44]), '5.80.0.1200')
    check('info-os', narrow(info[632:652]), 'NT 5.2')
    check('info-zone', i32(info, 660), -east)
    check('info-bdc', u32(info, 664), 0)
    check('ex-base', ex[4:44], info[4:44])
    check('ex-platform', u32(ex, 668), 1)
    check('ex-language', u32(ex, 792), 1033)
    check('status-name', wide_text(status[0:64]), name)
    check('status-version', wide_text(status[64:80]), '5.80')
    check('status-language', u32(status, 80), 1033)
    check('status-zone', i32(status, 148), -east + 3600 * daylight)
    check('status-daylight', u32(status, 152), daylight)
    check('status-pattern', wide_text(status[160:176]), '%d' % int(narrow(info[4:20]) or '0'))
    check('status-osinfo', struct.unpack('<5I', status[276:296]), (276, 5, 2, 3790, 2))
    check('status-86', u32(status, 556), 86)
    got_ips = [a for a in wide_text(status[560:816]).split(';') if a]
    check('status-addresses', sorted(got_ips), sorted(want_ips[:8]) if len(want_ips) <= 8 else sorted(got_ips))
    got_macs = [a for a in wide_text(status[816:1104]).split(';') if a]
    check('status-adapters', sorted(got_macs), sorted(want_macs) if len(want_macs) <= 8 else sorted(got_macs))
    check('status-build', u32(status, 1168), 1200)
    check('status-one', u32(status, 1364), 1)
    check('legacy-domain', narrow(old[0:40]), 'Default')
    check('legacy-name', narrow(old[40:120]), name[:40])
    check('legacy-product', narrow(old[184:204]), '5.80.0.1200')
    hours = int(i32(info, 660) / 3600)
    check('legacy-zone', narrow(old[212:222]), '+%02d' % hours if i32(info, 660) >= 0 else '-%02d' % -hours)
    check('legacy-maker', narrow(old[302:342]), 'Norvale Soft')
    check('legacy-product-name', (narrow(old[346:376]), narrow(old[376:416])),
          ('Vigilor for Windows NT', 'Vigilor for Windows NT'))
    check('legacy-engine', narrow(old[416:436]), narrow(info[52:72]))
    shown = [('computer', wide_text(status[0:64])), ('product', wide_text(status[64:80])),
             ('local time', wide_text(status[84:148])), ('zone west s', i32(status, 148)),
             ('pattern', wide_text(status[160:176])), ('engine', wide_text(status[244:276])),
             ('log rows', i32(status, 176)), ('oldest event', wide_text(status[180:244])),
             ('addresses', wide_text(status[560:816])), ('adapters', wide_text(status[816:1104])),
             ('workgroup', wide_text(status[1104:1168])), ('os', narrow(info[632:652]))]
    for label, value in shown:
        results.append('show %s: %s' % (label, value))


def feed(host, port, key, results):
    """Walks the management agent's log feed (0x10016) from key 0 until it answers non-zero."""
    import struct
    dce = connect_tcp(port, host)
    io = packed_io(dce, key)
    record_key = 0
    count = 0
    while True:
        status, out = io(0x10016, struct.pack('<Q', record_key) + bytes(1880), 1888)
        if status != 0:
            break
        record_key = struct.unpack_from('<Q', out, 0)[0]
        record = out[8:]
        level, category, event = struct.unpack_from('<III', record, 156)
        if count == 0:
            results.append('first %016X %s level %d category %d event %d' % (
                record_key, wide_text(record[0:64]), level, category, event))
        count += 1
    dce.disconnect()
    results.append('end %d after %d records' % (status, count))


def policy(host, port, key, remote, local, results):
    with open(local, 'rb') as source:
        data = source.read()
    dce = connect_tcp(port, host)
    io = packed_io(dce, key)
    create = bytearray(552)
    path = remote.encode('utf-16-le')
    create[4:4 + len(path)] = path
    create[524:540] = struct.pack('<IIII', 0x40000000, 0, 2, 0x80)
    status, out = io(0x20014, bytes(create), 552)
    results.append('create %d' % status)
    handle = struct.unpack('<Q', out[544:552])[0]
    block = bytearray(4112)
    block[4:4 + len(data)] = data
    block[4100:4112] = struct.pack('<IQ', len(data), handle)
    status, _ = io(0x20017, bytes(block), 4112)
    results.append('write %d' % status)
    status, _ = io(0x20015, struct.pack('<Q', handle), 8)
    results.append('close %d' % status)
    status, _ = io(0x50001, bytes(4), 4)
    results.append('apply %d' % status)
    status, out = io(0x50002, bytes(len(data) + 4), len(data) + 4)
    same = struct.unpack('<I', out[:4])[0] == len(data) and out[4:] == data
    results.append('get %d %s' % (status, 'same' if same else 'different'))
    status, _ = io(0x50002, bytes(len(data) + 3), len(data) + 3)
    results.append('get-short %d' % status)
    dce.disconnect()


def admin(host, port, key, address, caller, results):
    dce = connect_tcp(port, host)
    io = packed_io(dce, key)
    update = struct.pack('<H', 3) + address.encode('utf-16-le').ljust(34, b'\0')[:34] + \
        struct.pack('<I', caller)
    status, _ = io(0xA0008, update, 40)
    results.append('update %d' % status)
    status, out = io(0xA000E, bytes(320), 320)
    results.append('rollback-info %d %s|%s|%s|%s' % (status, narrow(out[0:20]), narrow(out[20:40]),
                                                      narrow(out[40:60]), narrow(out[60:320])))
    dce.disconnect()


def latency(host, port, key, count, results):
    import time
    dce = connect_tcp(port, host)

    def measure(name, code, size):
        times = []
        for _ in range(count):
            started = time.perf_counter()
            if code == 0:
                dce.call(0, io_stub(0, b'', 0))
            else:
                dce.call(0, io_stub(code, pack(key, bytes(size)), size))
            io_status(dce.recv(), size)
            times.append((time.perf_counter() - started) * 1e6)
        times.sort()
        results.append('%s %.0f %.0f' % (name, times[len(times) // 2], times[len(times) * 99 // 100]))

    measure('ping', 0, 0)
    measure('info', 0xA0006, 668)
    measure('info-ex', 0xA0036, 840)
    measure('status', 0xA0031, 1368)
    dce.disconnect()


def eventback_consoles(port, key, server, console, console_port, results):
    """Reports an information server sends on to the console each one names."""
    dce = connect_tcp(port)

    def io(name, code, data):
        dce.call(0, io_stub(code, pack(key, data), len(data)))
        results.append('%s %d' % (name, io_status(dce.recv(), len(data))))

    def wide(text, size):
        return text.encode('utf-16-le').ljust(size, b'\0')[:size]

    address = wide(console, 32)
    where = struct.pack('<I', console_port)
    scan = struct.pack('<I', 7) + wide(server, 98) + address + b'\0' * 2 + where
    io('scan-status', 0x1F0020, scan)
    io('setup-status', 0x1F0030, wide('installing', 648) + b'\x32\0' + address + b'\0' * 2 + where)
    ended = struct.pack('<i', 0)
    io('update-end', 0x1F0040, wide(server, 108) + ended + b'\0' * 300 + address + where)
    io('update-end-ex', 0x1F0049, wide(server, 108) + ended + b'\0' * 340 + address + where)
    dce.disconnect()


FILER_SCAN_INTERFACE = ('536831c0-3a79-11d4-afa5-009027166cdd', '1.0')
FILER_COMPLETION_INTERFACE = ('326467b0-3a79-11d4-afa5-009027166cdd', '1.0')


def filer_structures():
    """impacket NDR structures of the two filer interfaces, by opnum."""
    from impacket.dcerpc.v5.dtypes import DWORD, WSTR
    from impacket.dcerpc.v5.ndr import NDRCALL, NDRPOINTER, NDRUniConformantArray

    class WCHAR_ARRAY(NDRUniConformantArray):
        item = '<H'

    class PWCHAR_ARRAY(NDRPOINTER):
        referent = (('Data', WCHAR_ARRAY),)

    def call(fields, number=0):
        class Call(NDRCALL):
            opnum = number
            structure = fields
        return Call

    served = {
        0: call((('RequestId', DWORD), ('Path', WSTR)), 0),
        1: call((), 1),
        2: call((), 2),
        3: call((('RequestId', DWORD), ('Path', WSTR)), 3),
        4: call((('Reason', WSTR),), 4),
    }
    info = tuple(x for name in ('Sid', 'Address', 'Name')
                 for x in ((name, PWCHAR_ARRAY), (name + 'Len', DWORD)))
    info2 = tuple(x for name in ('Sid', 'Address', 'Name', 'Host', 'VServer')
                  for x in ((name + 'Len', DWORD), (name, PWCHAR_ARRAY)))
    called = {
        0: call((('RequestId', DWORD), ('Code', DWORD), ('Path', WSTR), ('Text', WSTR))),
        1: call((('ScanType', DWORD), ('Scanner', WSTR))),
        2: call(()),
        3: call(()),
        4: call((('Major', DWORD), ('Minor', DWORD))),
        5: call((('RequestId', DWORD),) + info),
        6: call((('ScanType', DWORD), ('Word', DWORD), ('Text', WSTR))),
        7: call((('RequestId', DWORD),) + info2),
        8: call((('Size', DWORD),)),
    }
    replies = {
        5: call(tuple((name, PWCHAR_ARRAY) for name in ('Sid', 'Address', 'Name')) +
                (('ErrorCode', DWORD),)),
        7: call(tuple((name, PWCHAR_ARRAY) for name in ('Sid', 'Address', 'Name', 'Host',
                                                         'VServer')) + (('ErrorCode', DWORD),)),
    }
    return served, called, replies


def filer_scan(port, results):
    import socket
    from impacket.dcerpc.v5 import transport
    from impacket.dcerpc.v5.rpcrt import DCERPCException
    from impacket.uuid import uuidtup_to_bin

    served, _, _ = filer_structures()
    rpc = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % port)
    dce = rpc.get_dce_rpc()
    dce.connect()
    dce.bind(uuidtup_to_bin(FILER_SCAN_INTERFACE))
    for opnum, values in ((2, {}), (0, {'RequestId': 7, 'Path': '/vol/vol0/a.doc\x00'}),
                          (3, {'RequestId': 7, 'Path': '/vol/vol0/a.doc\x00'}),
                          (4, {'Reason': 'maintenance\x00'}), (1, {})):
        request = served[opnum]()
        for name, value in values.items():
            request[name] = value
        stub = request.getData()
        dce.call(opnum, stub)
        results.append('stub%d %s' % (opnum, stub.hex()))
        results.append('reply%d %s' % (opnum, dce.recv().hex()))
    bad = struct.pack('<IIII', 7, 100, 0, 100) + b'a\0'
    try:
        dce.call(0, bad)
        dce.recv()
        results.append('malformed answered')
    except DCERPCException as error:
        results.append('malformed %s' % str(error).strip().replace(' ', '_'))
    try:
        dce.call(5, b'')
        dce.recv()
        results.append('opnum answered')
    except DCERPCException as error:
        results.append('opnum %s' % ('fault' if 'op_rng' in str(error) else str(error).replace(' ', '_')))
    dce.disconnect()

    # A caller that is no filer: from another loopback address.
    ndr = uuidtup_to_bin(('8a885d04-1ceb-11c9-9fe8-08002b104860', '2.0'))
    bind = (struct.pack('<HHIBBH', 5840, 5840, 0, 1, 0, 0) + struct.pack('<HBB', 0, 1, 0) +
            uuidtup_to_bin(FILER_SCAN_INTERFACE) + ndr)
    with socket.socket() as stranger:
        stranger.bind(('127.0.0.5', 0))
        stranger.settimeout(10)
        stranger.connect(('127.0.0.1', port))
        stranger.sendall(pdu(11, 1, bind))
        received = stranger.recv(4096)
        assert received[2] == 12, received.hex()  # bind_ack
        stranger.sendall(pdu(0, 2, request_body(2, b'')))
        received = b''
        while len(received) < 16 or len(received) < struct.unpack('<H', received[8:10])[0]:
            chunk = stranger.recv(4096)
            if not chunk:
                break
            received += chunk
        results.append('stranger %d %s' % (received[2], received[24:].hex()))


def filer_request(port, request_id, path, results):
    from impacket.dcerpc.v5 import transport
    from impacket.uuid import uuidtup_to_bin
    served, _, _ = filer_structures()
    rpc = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % port)
    dce = rpc.get_dce_rpc()
    dce.connect()
    dce.bind(uuidtup_to_bin(FILER_SCAN_INTERFACE))
    request = served[0]()
    request['RequestId'] = request_id
    request['Path'] = path + '\x00'
    dce.call(0, request.getData())
    results.append('reply %s' % dce.recv().hex())
    dce.disconnect()


def packed_request(port, key, code, data, out_len, results):
    dce = connect_tcp(port)
    status, _ = packed_io(dce, key)(code, data, out_len)
    results.append('status %d' % status)
    dce.disconnect()


def filer_serve(port_file, result_file, zero=False):
    """A filer's completion interface. Every call answers 100 + its opnum, or with `zero` 0 (a
    filer that takes every call; its client information names PC9 at 10.0.0.9)."""
    import threading
    from impacket.dcerpc.v5.rpcrt import DCERPCServer

    _, called, replies = filer_structures()
    lock = threading.Lock()

    def record(line):
        with lock, open(result_file, 'a') as out:
            out.write(line + '\n')

    def text(value):
        return value.rstrip('\x00')

    def handler(opnum):
        def serve(data):
            request = called[opnum](data)
            if opnum == 0:
                record('0 %d %d %s %s' % (request['RequestId'], request['Code'],
                                          text(request['Path']), text(request['Text'])))
            elif opnum == 1:
                record('1 %d %s' % (request['ScanType'], text(request['Scanner'])))
            elif opnum in (2, 3):
                record('%d' % opnum)
            elif opnum == 4:
                record('4 %d %d' % (request['Major'], request['Minor']))
            elif opnum == 6:
                record('6 %d %d %s' % (request['ScanType'], request['Word'],
                                       text(request['Text']).replace('\x1f', '|')))
            elif opnum == 8:
                record('8 %d' % request['Size'])
                data = b'' if zero else b'\1\2\3'
                return (struct.pack('<IIIII', 9, len(data), request['Size'], 0, len(data)) + data +
                        b'\0' * (-len(data) % 4) + struct.pack('<I', 0 if zero else 108))
            else:
                names = ('Sid', 'Address', 'Name') if opnum == 5 else \
                        ('Sid', 'Address', 'Name', 'Host', 'VServer')
                lengths = [request[name + 'Len'] for name in names]
                sizes = [len(request[name]) for name in names]
                record('%d %d %s %s' % (opnum, request['RequestId'],
                                        ','.join(map(str, lengths)), ','.join(map(str, sizes))))
                reply = replies[opnum]()
                client = {'Sid': 'S-1-5-21-1-2-3-1001', 'Address': '10.0.0.9', 'Name': 'PC9'}
                for name, length in zip(names, lengths):
                    value = client.get(name, '') if zero else 'v%d' % length
                    filled = [ord(c) for c in value]
                    reply[name] = filled + [0] * (length - len(filled))
                reply['ErrorCode'] = 0 if zero else 100 + opnum
                return reply.getData()
            return struct.pack('<I', 0 if zero else 100 + opnum)
        return serve

    server = DCERPCServer()
    server.addCallbacks(FILER_COMPLETION_INTERFACE, '', {n: handler(n) for n in range(9)})
    server.daemon = True
    port = server.getListenPort()
    server.start()
    with open(port_file + '.tmp', 'w') as out:
        out.write('%d\n' % port)
    os.rename(port_file + '.tmp', port_file)
    threading.Event().wait()


OLD_INTERFACE = ('10156b20-487b-11cf-b835-0000e80d8614', '1.0')


def old_server(port, path, results):
    from impacket.dcerpc.v5 import transport
    from impacket.dcerpc.v5.dtypes import DWORD, WSTR
    from impacket.dcerpc.v5.ndr import NDRCALL, NDRUniConformantVaryingArray
    from impacket.uuid import uuidtup_to_bin

    class BYTES(NDRUniConformantVaryingArray):
        item = 'c'

    def call(number, fields):
        class Call(NDRCALL):
            opnum = number
            structure = fields
        return Call

    rpc = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % port)
    dce = rpc.get_dce_rpc()
    dce.connect()
    dce.bind(uuidtup_to_bin(OLD_INTERFACE))

    def run(number, request_fields, values, reply_fields):
        request = call(number, request_fields)()
        for name, value in values.items():
            request[name] = value
        dce.call(number, request.getData())
        reply = call(number, reply_fields)()
        reply.fromString(dce.recv())
        return reply

    results.append('ping %d' % run(10, (), {}, (('Result', DWORD),))['Result'])
    name = run(0, (('Capacity', DWORD),), {'Capacity': 64},
               (('Name', BYTES), ('Size', DWORD), ('Result', DWORD)))
    results.append('name %s' % b''.join(name['Name']).decode('utf-16-le').rstrip('\0'))
    opened = run(56, (('Room', DWORD), ('Path', WSTR), ('Access', DWORD), ('Share', DWORD),
                      ('Security', DWORD), ('Disposition', DWORD), ('Flags', DWORD),
                      ('Template', DWORD)),
                 {'Room': 260, 'Path': path + '\x00', 'Access': 0x80000000, 'Share': 1,
                  'Security': 0, 'Disposition': 3, 'Flags': 0x80, 'Template': 0},
                 (('Handle', DWORD),))
    handle = opened['Handle']
    read = run(57, (('Handle', DWORD), ('Wanted', DWORD)), {'Handle': handle, 'Wanted': 4096},
               (('Data', BYTES), ('Count', DWORD), ('Result', DWORD)))
    results.append('read %s' % b''.join(read['Data']).hex())
    results.append('count %d' % read['Count'])
    results.append('ok %d' % read['Result'])
    results.append('closed %d' % run(60, (('Handle', DWORD),), {'Handle': handle},
                                     (('Result', DWORD),))['Result'])
    drive = run(28, (('Room', DWORD), ('Root', WSTR)), {'Room': 20, 'Root': 'C:\\\x00'},
                (('Type', DWORD),))
    results.append('drive %d' % drive['Type'])
    dce.disconnect()


def main():
    results = []
    if sys.argv[1] == 'call':
        call(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), results)
        out = sys.argv[4]
    elif sys.argv[1] == 'eventback':
        eventback(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), results)
        out = sys.argv[4]
    elif sys.argv[1] == 'eventback-consoles':
        eventback_consoles(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), sys.argv[4], sys.argv[5],
                           int(sys.argv[6]), results)
        out = sys.argv[7]
    elif sys.argv[1] == 'tasks':
        tasks(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]), results)
        out = sys.argv[5]
    elif sys.argv[1] == 'join':
        join(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6],
             results)
        out = sys.argv[7]
    elif sys.argv[1] == 'stubs':
        stubs(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]), sys.argv[5], results)
        out = sys.argv[6]
    elif sys.argv[1] == 'records':
        records(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]), results)
        out = sys.argv[5]
    elif sys.argv[1] == 'feed':
        feed(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]), results)
        out = sys.argv[5]
    elif sys.argv[1] == 'policy':
        policy(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]), sys.argv[5], sys.argv[6],
               results)
        out = sys.argv[7]
    elif sys.argv[1] == 'latency':
        latency(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]), int(sys.argv[5]), results)
        out = sys.argv[6]
    elif sys.argv[1] == 'admin':
        admin(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]), sys.argv[5],
              int(sys.argv[6]), results)
        out = sys.argv[7]
    elif sys.argv[1] == 'filer-scan':
        filer_scan(int(sys.argv[2]), results)
        out = sys.argv[3]
    elif sys.argv[1] == 'filer-serve':
        filer_serve(sys.argv[2], sys.argv[3])
        return
    elif sys.argv[1] == 'filer-request':
        filer_request(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], results)
        out = sys.argv[5]
    elif sys.argv[1] == 'packed':
        packed_request(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4], 0),
                       bytes.fromhex(sys.argv[5]), int(sys.argv[6]), results)
        out = sys.argv[7]
    elif sys.argv[1] == 'filer-accept':
        filer_serve(sys.argv[2], sys.argv[3], zero=True)
        return
    elif sys.argv[1] == 'old':
        old_server(int(sys.argv[2]), sys.argv[3], results)
        out = sys.argv[4]
    elif sys.argv[1] == 'scan':
        scan(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), sys.argv[4], results)
        out = sys.argv[5]
    else:
        key = bytes.fromhex(sys.argv[2])
        with open(sys.argv[3], 'rb') as packed:
            results.append('plain %s' % unpack(key, packed.read()).hex())
        out = sys.argv[4]
    with open(out, 'w') as result_file:
        result_file.write('\n'.join(results) + '\n')


if __name__ == '__main__':
    main()
