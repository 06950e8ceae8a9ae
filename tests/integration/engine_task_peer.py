#!/usr/bin/python3
"""Independent client of a running scan server's engine requests (impacket), for the tests.

  engine_task_peer.py pass <port> <key hex>
      sets the real-time action for infected files to pass
  engine_task_peer.py action <port> <key hex> <path> <record key> <log table> <result file>
      renames the file through 0x30044 with its record key, then reads the row back with dbfread
  engine_task_peer.py monthly <port> <key hex> <zone> <result file>
      creates a task and sets a monthly day-31 schedule at 08:00; writes the next run (local time)
  engine_task_peer.py scheduled <port> <key hex> <zone> <folder> <result file>
      creates a task that exports the log to "nightly.csv" and then scans the folder, scheduled a
      minute ahead, and watches the working-task list (0x3011F) until the run has ended
  engine_task_peer.py tasks <port> <key hex> <zone> <result file>
      creates a task with a monthly day-31 schedule and a purge item through 0x30101 to 0x30121,
      reads everything back and checks the next run time by the schedule rule with zoneinfo

Every check writes one "name value…" line to the result file.
"""
import datetime
import os
import struct
import sys
import time
from zoneinfo import ZoneInfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rpc_peer import connect_tcp, io_output, io_status, io_stub, pack  # noqa: E402

M = 0xFFFFFFFF


def client(port, key):
    dce = connect_tcp(port)

    def io(code, data, out_len):
        dce.call(0, io_stub(code, pack(key, data), out_len))
        answer = dce.recv()
        return io_status(answer, out_len), io_output(answer, out_len)
    return dce, io


def wide(text, size):
    data = text.encode('utf-16-le')
    return data + b'\0' * (size - len(data))


def set_pass(port, key):
    dce, io = client(port, key)
    status, record = io(0x3004F, bytes(1708), 1708)
    assert status == 0, status
    record = bytearray(record)
    record[8:12] = struct.pack('<I', 3)    # dwActionForFile: pass
    record[20:24] = struct.pack('<I', 3)   # after a failed clean: pass
    status, _ = io(0x30050, bytes(record), 1708)
    assert status == 0, status
    dce.disconnect()


def action(port, key, path, record_key, table, results):
    from dbfread import DBF
    dce, io = client(port, key)
    request = bytearray(1056)
    request[0:520] = wide(path, 520)
    request[1040:1044] = struct.pack('<I', 4)
    request[1048:1056] = struct.pack('<Q', record_key)
    status, out = io(0x30044, bytes(request), 1056)
    new_path = out[520:1040].decode('utf-16-le').split('\0')[0]
    results.append('action %d %s' % (status, new_path))
    dce.disconnect()

    def text(raw):
        raw = raw.encode('latin-1')
        return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
    wanted = '%016X' % record_key
    for row in DBF(table, encoding='latin-1', char_decode_errors='strict'):
        if row['TI'].upper() == wanted:
            results.append('row %s %s %s %s' % (row['LE'], row['DA'], row['AR'], text(row['RM'])))


# The next run of a monthly schedule computed at `now`, by the rule: the fields replace those of
# the moment's local time (its seconds kept), converted with the moment's UTC offset; a time not
# after the moment rolls into the next month, converted from the normalised date.
def monthly(zone, now, day, hour, minute):
    def convert(y, m0, d, h, mi, s, offset):
        y += m0 // 12
        m0 %= 12
        dt = datetime.datetime(y, m0 + 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(
            days=d - 1, hours=h, minutes=mi, seconds=s)
        return int(dt.timestamp()) - offset
    c = datetime.datetime.fromtimestamp(now, zone)
    t = convert(c.year, c.month - 1, day, hour, minute, c.second, int(c.utcoffset().total_seconds()))
    if t <= now:
        c = datetime.datetime.fromtimestamp(t, zone)
        t = convert(c.year, c.month, c.day, c.hour, c.minute, c.second,
                    int(c.utcoffset().total_seconds()))
    return t & M


def tasks(port, key, zone, results):
    dce, io = client(port, key)
    header = wide('MONTHLY', 96) + wide('Admin', 96) + struct.pack('<I', 1)
    status, _ = io(0x30101, header, 196)
    results.append('new %d' % status)
    status, out = io(0x30102, bytes(4), 4)
    results.append('count %d %d' % (status, struct.unpack('<I', out)[0]))
    status, out = io(0x30103, struct.pack('<I', 1) + bytes(196), 200)
    results.append('list %d %s' % (status, 'same' if out[4:200] == header else 'different'))

    schedule = struct.pack('<IHHHHHHI', 1, 3, 0, 31, 8, 0, 0, 0)
    before = int(time.time())
    status, _ = io(0x30106, header + schedule, 216)
    after = int(time.time())
    results.append('schedule %d' % status)
    status, out = io(0x30107, header + bytes(20), 216)
    results.append('schedule-back %d %s' % (status, 'same' if out[196:216] == schedule else 'different'))
    status, out = io(0x30121, header + bytes(4), 200)
    next_time = struct.unpack('<I', out[196:200])[0]
    expected = {monthly(ZoneInfo(zone), now, 31, 8, 0) for now in range(before, after + 1)}
    results.append('next %d %s %s' % (status, 'rule' if next_time in expected else 'other',
                   datetime.datetime.fromtimestamp(next_time, ZoneInfo(zone)).isoformat()))

    purge = struct.pack('<II', 7, 0x10)
    status, _ = io(0x3010B, header + purge, 204)
    results.append('purge %d' % status)
    status, out = io(0x30114, header + bytes(8), 204)
    results.append('purge-back %d %s' % (status, 'same' if out[196:204] == purge else 'different'))
    status, out = io(0x30119, header + struct.pack('<I', 1) + bytes(4), 204)
    results.append('item-type %d %d' % (status, struct.unpack('<I', out[200:204])[0]))
    other = wide('MONTHLY', 96) + wide('admin', 96) + struct.pack('<I', 1)
    status, _ = io(0x30104, other, 196)
    results.append('delete-other-owner %d' % status)
    status, _ = io(0x30104, header, 196)
    results.append('delete %d' % status)
    dce.disconnect()


def monthly_task(port, key, zone, results):
    dce, io = client(port, key)
    header = wide('END-OF-MONTH', 96) + wide('Admin', 96) + struct.pack('<I', 1)
    status, _ = io(0x30101, header, 196)
    results.append('new %d' % status)
    io(0x30106, header + struct.pack('<IHHHHHHI', 1, 3, 0, 31, 8, 0, 0, 0), 216)
    status, out = io(0x30121, header + bytes(4), 200)
    next_time = struct.unpack('<I', out[196:200])[0]
    results.append('next %s' % datetime.datetime.fromtimestamp(next_time, ZoneInfo(zone)).isoformat())
    dce.disconnect()


def scheduled(port, key, zone, folder, results):
    dce, io = client(port, key)
    header = wide('NIGHTLY', 96) + wide('Admin', 96) + struct.pack('<I', 1)
    status, _ = io(0x30101, header, 196)
    results.append('new %d' % status)
    data = header + struct.pack('<II', 0, 0xFFFF) + wide('nightly.csv', 512)
    status, _ = io(0x3010C, data, len(data))
    results.append('export-item %d' % status)
    status, record = io(0x30005, bytes(1688), 1688)
    record = bytearray(record)
    record[8:12] = struct.pack('<I', 3)        # infected files: pass
    record[20:24] = struct.pack('<I', 3)
    record[1596:1600] = struct.pack('<I', 1)   # every file type
    record[1612:1616] = struct.pack('<I', 0)   # the list's folders, not every volume
    data = header + bytes(record) + struct.pack('<II', 8 + 528, 1) + wide(folder, 524) + \
        struct.pack('<I', 1)
    status, _ = io(0x30109, data, len(data))
    results.append('scan-item %d' % status)
    # Daily at the minute a minute from now: the seconds of the moment stay, so it is due in 60 s.
    local = datetime.datetime.fromtimestamp(time.time() + 60, ZoneInfo(zone))
    schedule = struct.pack('<IHHHHHHI', 1, 1, 0, 0, local.hour, local.minute, 0, 0)
    status, _ = io(0x30106, header + schedule, 216)
    results.append('schedule %d' % status)
    status, out = io(0x30121, header + bytes(4), 200)
    due = struct.unpack('<I', out[196:200])[0]
    results.append('due-in-time %d' % (0 < due - time.time() <= 61))
    seen, scan_listed, starts, ended = set(), False, set(), False
    while time.time() < due + 120:
        status, out = io(0x3011F, struct.pack('<I', 4) + bytes(4 * 208), 4 + 4 * 208)
        count = struct.unpack('<I', out[0:4])[0] if status == 0 else 0
        for i in range(min(count, 4)):
            item = out[4 + i * 208:4 + (i + 1) * 208]
            starts.add(struct.unpack('<I', item[0:4])[0])
            kind, scan = struct.unpack('<II', item[200:208])
            seen.add(kind)
            scan_listed = scan_listed or (kind == 2 and scan != 0)
        if seen and count == 0:
            ended = True
            break
        time.sleep(0.02)
    results.append('listed %s' % ' '.join(str(kind) for kind in sorted(seen)))
    results.append('scan-listed %d' % scan_listed)
    results.append('started-when-due %d' % (len(starts) == 1 and abs(starts.pop() - due) <= 2))
    results.append('ended %d' % ended)
    dce.disconnect()


def main():
    mode = sys.argv[1]
    port = int(sys.argv[2])
    key = bytes.fromhex(sys.argv[3])
    results = []
    if mode == 'pass':
        set_pass(port, key)
        return
    if mode == 'action':
        action(port, key, sys.argv[4], int(sys.argv[5]), sys.argv[6], results)
    elif mode == 'monthly':
        monthly_task(port, key, sys.argv[4], results)
    elif mode == 'tasks':
        tasks(port, key, sys.argv[4], results)
    elif mode == 'scheduled':
        scheduled(port, key, sys.argv[4], sys.argv[5], results)
    with open(sys.argv[-1], 'w') as out:
        out.write(''.join(line + '\n' for line in results))


if __name__ == '__main__':
    main()
