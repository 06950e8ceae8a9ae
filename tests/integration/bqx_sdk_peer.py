"""An independent SDK channel peer for the router tests, written from the channel's description.

client <port> <scenario>   talks to a router and prints what it saw, one fact per line
router <port file>         a fake router for one libBQX_Common client: writes its port to the file
"""
import socket
import struct
import sys

CLIENT_WORD = b"BQXCLI\0"
ROUTER_WORD = b"BQXSRV\0"


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError("closed")
        data += chunk
    return data


def read_frame(sock):
    (count,) = struct.unpack(">I", read_exact(sock, 4))
    return read_exact(sock, count)


def write_frame(sock, payload):
    sock.sendall(struct.pack(">I", len(payload)) + payload)


def text(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(), end + 1


def token(kind, connection, second, host):
    return "%02d0609%06d%08d%s" % (kind, connection, second, host)


def parse_token(value):
    return int(value[6:12]), int(value[12:20]), value[20:]


def sl_message(destination, source, kind, msg_type, body=b"", request_id=None, surplus=b""):
    dst = destination.encode() + b"\0"
    src = source.encode() + b"\0"
    length = len(dst) + len(src) + 10 + len(surplus)
    header = struct.pack(">HH", length, 1) + dst + src + struct.pack(">HHH", 0, 2, kind) + surplus
    message = header + struct.pack(">HH", msg_type, 1)
    if request_id is not None:
        message += request_id
    return message + body


def parse_sl(data):
    length, _ = struct.unpack(">HH", data[:4])
    destination, at = text(data, 4)
    source, at = text(data, at)
    priority, security, kind = struct.unpack(">HHH", data[at:at + 6])
    at = 4 + (length - 4)
    msg_type, second = struct.unpack(">HH", data[at:at + 4])
    at += 4
    request_id = None
    if kind in (0, 1):
        request_id = data[at:at + 14]
        at += 14
    return {"destination": destination, "source": source, "security": security, "kind": kind,
            "type": msg_type, "second": second, "id": request_id, "body": data[at:]}


def connect(port, form=1, second=0, pieces=False, source="127.0.0.1"):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(source, 0))
    if pieces:
        for byte in CLIENT_WORD:
            sock.sendall(bytes([byte]))
    else:
        sock.sendall(CLIENT_WORD)
    if read_exact(sock, 7) != ROUTER_WORD:
        raise SystemExit("wrong router word")
    request = struct.pack(">HH", 101, form) + CLIENT_WORD
    if form >= 2:
        request += struct.pack(">i", second)
    write_frame(sock, request)
    reply = read_frame(sock)
    msg_type, reply_form = struct.unpack(">HH", reply[:4])
    word, at = text(reply, 4)
    (status,) = struct.unpack(">H", reply[at:at + 2])
    print("reply %d form %d word %s status %d" % (msg_type, reply_form, word, status))
    if status != 1:
        return sock, None
    own, at = text(reply, at + 2)
    print("guid %s" % reply[at:at + 16].hex())
    return sock, own


def request_id(thread, time=1):
    return struct.pack(">HiiI", 1, -1, thread, time)


def client(port, scenario):
    if scenario == "forms":
        _, own = connect(port, 1)
        print("form1 ids %d %d" % parse_token(own)[:2])
        _, own = connect(port, 2, 7, pieces=True)
        print("form2 second %d" % parse_token(own)[1])
        sock, own = connect(port, 0)
        sock.settimeout(20)
        print("form0 closed %s" % (sock.recv(1) == b""))
        return
    if scenario == "unprivileged":
        sock, own = connect(port)
        router = token(1, 0, 0, parse_token(own)[2])
        for number, msg_type in enumerate((13, 105)):
            body = struct.pack(">H", 1) + b"MinSecurity\0" if msg_type == 13 else b""
            write_frame(sock, sl_message(router, own, 0, msg_type, body, request_id(number)))
            reply = parse_sl(read_frame(sock))
            print("reply %d: %d" % (reply["type"], struct.unpack(">i", reply["body"][:4])[0]))
        return
    if scenario == "remote":
        sock, own = connect(port, source="127.0.0.2")
        return
    if scenario == "dispatch":
        sock, own = connect(port)
        connection, _, host = parse_token(own)
        router = token(1, 0, 0, host)
        # A source token naming another connection is dropped; the connection stays.
        forged = token(1, connection + 1, 0, host)
        keys = struct.pack(">H", 1) + b"NoSuchKey\0"
        write_frame(sock, sl_message(router, forged, 0, 13, keys, request_id(1)))
        # A header with surplus bytes is read past them.
        write_frame(sock, sl_message(router, own, 0, 13, keys, request_id(2), surplus=b"\xAA" * 5))
        reply = parse_sl(read_frame(sock))
        (thread,) = struct.unpack(">i", reply["id"][6:10])
        count, = struct.unpack(">H", reply["body"][:2])
        name, at = text(reply["body"], 2)
        (result,) = struct.unpack(">i", reply["body"][at:at + 4])
        print("reply %d to thread %d: %d %s %d" % (reply["type"], thread, count, name, result))
        # A router request the router does not know is not answered; a type of a later layer is
        # answered with -1.
        write_frame(sock, sl_message(router, own, 0, 111, b"", request_id(3)))
        reply = parse_sl(read_frame(sock))
        print("reply %d: %d" % (reply["type"], struct.unpack(">i", reply["body"][:4])[0]))
        # Orderly end.
        write_frame(sock, sl_message(router, own, 0, 103, b"", request_id(4)))
        reply = parse_sl(read_frame(sock))
        print("reply %d: %d" % (reply["type"], struct.unpack(">i", reply["body"][:4])[0]))
        print("closed %s" % (sock.recv(1) == b""))
        return
    raise SystemExit("unknown scenario")


def fake_router(port_file):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(listener.getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    sock, _ = listener.accept()
    sock.settimeout(60)
    if read_exact(sock, 7) != CLIENT_WORD:
        raise SystemExit("wrong client word")
    sock.sendall(ROUTER_WORD)
    frame = read_frame(sock)
    msg_type, form = struct.unpack(">HH", frame[:4])
    if msg_type != 101 or text(frame, 4)[0] != "BQXCLI":
        raise SystemExit("no connect request")
    own = token(1, 5, 0, "fakehost:1")
    router = token(1, 0, 0, "fakehost:1")
    write_frame(sock, struct.pack(">HH", 102, 2) + ROUTER_WORD + struct.pack(">H", 1) +
                own.encode() + b"\0" + bytes(range(16)))
    while True:
        try:
            message = parse_sl(read_frame(sock))
        except EOFError:
            return
        if message["type"] == 1101:
            write_frame(sock, sl_message(message["source"], message["destination"], 1, 1102,
                                         message["body"], message["id"]))
        elif message["type"] == 1107:
            write_frame(sock, sl_message(message["source"], router, 1, 3,
                                         message["destination"].encode() + b"\0", message["id"]))
        elif message["type"] == 1105:
            write_frame(sock, sl_message(own, token(1, 9, 0, "fakehost:1"), 2, 1106,
                                         message["body"]))
        elif message["type"] == 103:
            write_frame(sock, sl_message(message["source"], router, 1, 104,
                                         struct.pack(">i", 0), message["id"]))
            sock.close()
            print("disconnected")
            return


if __name__ == "__main__":
    if sys.argv[1] == "client":
        client(int(sys.argv[2]), sys.argv[3])
    else:
        fake_router(sys.argv[2])
    sys.stdout.flush()
