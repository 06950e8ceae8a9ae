#!/usr/bin/python3
"""Independent peers of the scan-server RPC for the integration tests.

  rpc_peer.py call <port> <key hex> <result file>   impacket client against the server
  rpc_peer.py unpack <key hex> <packed file> <result file>   decrypts a packed request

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
    dce.call(0, io_stub(0x3000D, pack(key, b'scan now request'), 16))
    results.append('packed %d' % io_status(dce.recv(), 16))
    dce.call(0, io_stub(0x3000D, b'plain request bytes', 8))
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


def main():
    results = []
    if sys.argv[1] == 'call':
        call(int(sys.argv[2]), bytes.fromhex(sys.argv[3]), results)
        out = sys.argv[4]
    else:
        key = bytes.fromhex(sys.argv[2])
        with open(sys.argv[3], 'rb') as packed:
            results.append('plain %s' % unpack(key, packed.read()).hex())
        out = sys.argv[4]
    with open(out, 'w') as result_file:
        result_file.write('\n'.join(results) + '\n')


if __name__ == '__main__':
    main()
