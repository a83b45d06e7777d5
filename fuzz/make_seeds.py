#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed follows the input layout described at the top of its target's source. Parcels are
little-endian 32-bit words: a text is its length, its bytes and a terminating zero, padded to
a whole word; a record is a non-null marker 1, then its size in bytes (counting the size
itself), then its fields.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

FIRST_CALL_TRANSACTION = 1
# The AIDL generator numbers the two meta calls down from the top of the call range.
GET_INTERFACE_VERSION = FIRST_CALL_TRANSACTION + 16777214
GET_INTERFACE_HASH = FIRST_CALL_TRANSACTION + 16777213


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v)


def u16(v):
    return struct.pack("<H", v)


def pad(b):
    return b + b"\0" * (-len(b) % 4)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return i32(len(b)) + pad(b + b"\0")


def byte_vector(b):
    return i32(len(b)) + pad(b)


def record(fields):
    return i32(1) + i32(4 + len(fields)) + fields


def opt_result(ret, info):
    return record(i32(ret) + text(info))


def info_data(json_msg, data_type, data):
    handle = record(i32(0) + i32(0))  # no descriptors, no ints
    return record(text(json_msg) + i32(data_type) + handle + byte_vector(data))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def post_msg():
    ids = b'{"deviceId":"d1","serviceId":"s1","type":%d}'
    seeds = {
        "notify_open_control": b"\x01" + b'{"sessionId":3,"OptRet":0}',
        "notify_set_parameter": b"\x02" + b'{"sessionId":4,"OptRet":0,"seqnum":9}',
        "notify_open_data": b"\x03" + b'{"sessionId":5,"OptRet":-1}',
        "register_session": b"\x04" + ids % 0,
        "register_session_refused": b"\x14" + ids % 7,
        "unregister_session": b"\x05" + ids % 1,
        "unregister_session_refused": b"\x25" + ids % 0,
        "unknown_key_code": b"\x00" + b"{}",
        "explicit_key_code": b"\x81" + i32(40001) + b'{"sessionId":1}',
        "members_of_wrong_kind": b"\x01" + b'{"sessionId":"x","OptRet":null}',
        "array_root": b"\x04" + b'[1,2,{"a":[true,false,null,1.5e3]}]',
        "empty_text": b"\x01",
    }
    for name, data in seeds.items():
        write("post_msg_fuzzer", name, data)


def json_functions():
    seeds = {
        "int_member": b"\x02" + b'{"sessionId":12}',
        "string_with_escapes": b"\x00" + b'{"deviceId":"d\\u0000\\u00e9\\n"}',
        "mixed_kinds": b"\x05" + b'{"type":-2147483648,"x":[1,2.5,"s",true,null,{}]}',
        "stream_head": b"\x07" + b'{"head":{"len":4294967295,"streamReserved":[{"reserved":0},{"reserved":1}]}}',
        "own_key": b"\x0d\x03abc" + b'{"abc":"v"}',
        "array_root": b"\x03" + b"[1]",
        "real_whole_number": b"\x02" + b'{"sessionId":1e2}',
        "truncated": b"\x02" + b'{"sessionId":',
    }
    for name, data in seeds.items():
        write("json_fuzzer", name, data)


def transaction():
    seeds = {
        "register_null_callback": b"\x00\x00" + i32(-1),
        "unregister": b"\x01\x00",
        "post_msg": b"\x02\x00" + i32(40001) + text('{"sessionId":1,"OptRet":0}'),
        "post_msg_register_session": b"\x02\x00" + i32(40004)
        + text('{"deviceId":"d1","serviceId":"s1","type":0}'),
        "post_msg_oneway": b"\x02\x01" + i32(40002) + text('{"sessionId":4,"OptRet":0,"seqnum":9}'),
        "post_msg_null_text": b"\x02\x00" + i32(40001) + i32(-1),
        "interface_version": b"\x03\x00",
        "interface_hash": b"\x04\x00",
        # A choice past the table, then the code itself, then the flags.
        "interface_version_by_code": b"\xff" + u32(GET_INTERFACE_VERSION) + b"\x00",
        "interface_hash_by_code": b"\xff" + u32(GET_INTERFACE_HASH) + b"\x00",
        "unknown_code": b"\xff" + u32(0x5F4E5446) + b"\x00",
    }
    for name, data in seeds.items():
        write("transaction_fuzzer", name, data)


def client_answers():
    def step(upcall, type_choice, length, answer):
        return bytes([upcall, type_choice]) + u32(length) + answer

    def answer(ret=0, info=b"", data=b"", failed=False, ret_zero=False):
        flags = (1 if failed else 0) | (2 if ret_zero else 0)
        return bytes([flags]) + i32(ret) + u16(len(info)) + info + u32(len(data)) + data

    def reply(payload):
        return u16(len(payload)) + payload

    ok = i32(0)  # status header: no exception
    records = {
        "open_sessions": step(0, 0, 0, answer(info=b'{"sessionId":12}'))
        + step(1, 1, 0, answer(ret=3))
        + step(0, 0, 0, answer(failed=True))
        + step(1, 0, 0, answer(info=b'{"sessionId":"12"}')),
        "reads": step(6, 0, 8, answer(data=b"abc"))
        + step(6, 0, 4, answer(data=b"0123456789"))
        + step(6, 0, 4, answer(ret=-1, data=b"xy")),
        "writes_and_one_way": step(5, 0, 16, answer(ret=5))
        + step(4, 0, 0, answer())
        + step(2, 1, 0, answer(failed=True))
        + step(3, 0, 0, answer()),
        "invalid_type": step(0, 2, 0, b"") + step(3, 3, 0, b""),
    }
    for name, data in records.items():
        write("client_answer_fuzzer", name, b"\x00" + data)

    raws = {
        "raw_open_session": step(0, 0, 0, reply(ok + opt_result(0, '{"sessionId":7}'))),
        "raw_read": step(6, 0, 8, reply(ok + opt_result(0, "") + info_data("{}", 0, b"abcd"))),
        "raw_write": step(5, 0, 4, reply(ok + opt_result(0, ""))),
        "raw_exception": step(1, 0, 0, reply(i32(-5) + text("refused") + i32(0))),
        "raw_short_reply": step(6, 1, 16, reply(ok + i32(1))),
    }
    for name, data in raws.items():
        write("client_answer_fuzzer", name, b"\x01" + data)


def frame(kind, handle=0, code=0, flags=0, status=0, data=b"", objects=()):
    """One transport frame: (type, body size), six preamble words, data, objects."""
    body = u32(handle) + u32(code) + u32(flags) + i32(status) + u32(len(data)) + u32(len(objects))
    body += pad(data)
    for object_kind, object_handle, descriptor in objects:
        body += u32(object_kind) + u32(object_handle) + u32(len(descriptor)) + pad(descriptor)
    return u32(kind) + u32(len(body)) + body


def pieces(*specs):
    """The pieces the frames are sent in: (length, descriptors) each; the rest goes last."""
    out = bytes([len(specs)])
    for length, descriptors in specs:
        out += u16((length - 1) | (descriptors << 14))
    return out


def frames():
    whole = pieces()
    transact = frame(1, handle=3, code=1, data=i32(41))
    hello_then_transact = frame(4, code=1, flags=8) + frame(1, handle=0, code=1, data=text("name"))
    with_descriptor = frame(1, handle=0, code=1, data=i32(0), objects=[(3, 0, b"")])
    seeds = {
        "hello": whole + frame(4, code=1, flags=8),
        "transact": whole + transact,
        "transact_binder": whole + frame(1, handle=0, code=1, data=i32(0),
                                         objects=[(1, 5, b"x.IFoo")]),
        "reply": whole + frame(2, data=i32(0) + text("ok")),
        "reply_failed": whole + frame(2, status=-2147483646),
        "dec_strong": whole + frame(3, handle=5, code=1),
        "hello_then_transact": whole + hello_then_transact,
        "truncated": whole + transact[:14],
        # Header, preamble and data each split, then a byte at a time across the next frame.
        "transact_split": pieces((3, 0), (5, 0), (10, 0), (14, 0), (2, 0)) + transact + transact,
        # A larger parcel with a binder, its data and its objects each cut in several places.
        "reply_split": pieces((30, 0), (25, 0), (40, 0), (7, 0)) + frame(
            2, data=i32(0) + text("a reply long enough to arrive in pieces"),
            objects=[(1, 9, b"x.IBar"), (2, 4, b"")]),
        "hello_then_transact_bytewise": pieces(*[(1, 0)] * 63) + hello_then_transact,
        "truncated_in_pieces": pieces((5, 0), (4, 0)) + transact[:14],
        "descriptor": pieces((20, 1)) + with_descriptor,
        "descriptor_missing": whole + with_descriptor,
        "descriptor_unasked": pieces((4, 2)) + transact,
    }
    for name, data in seeds.items():
        write("frame_fuzzer", name, data)


if __name__ == "__main__":
    post_msg()
    json_functions()
    transaction()
    client_answers()
    frames()
