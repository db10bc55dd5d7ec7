#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_plugin_calls: a few host sessions in the input format that
plugin_calls_fuzzer.cc reads (see the comments there, which this file follows field by field).

Usage: python3 fuzz/plugin_seeds.py [folder]   (default fuzz/corpus/fuzz_plugin_calls)
"""
import os
import struct
import sys

# Descriptor kinds, by their index in the harness's table.
NONE, LIST, INTEGER, ACK, LIST_RAW = range(5)
# Call kinds, by their index in the harness's table.
ORDINARY, PLUGIN_BUILT, RELEASE, HOUSEKEEPING = range(4)
# Number types, by their index in the harness's table.
I2, I4, R4, R8, CY, DATE, BOOL, I1, UI1, UI2, UI4, I8 = range(12)


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def i32(v):
    return struct.pack("<i", v)


def text(s):
    """A name or text as free bytes (not from the harness's word table)."""
    b = s.encode() if isinstance(s, str) else s
    assert len(b) < 128
    return u8(128 + len(b)) + b


# Values (AddValue).
def null():
    return u8(0)


def empty():
    return u8(1)


def number(type_index, payload):
    return u8(2) + u8(type_index) + payload.ljust(8, b"\0")


def unknown(type_code, payload):
    return u8(3) + u16(type_code) + payload.ljust(8, b"\0")


def wide(units):
    return u8(4) + u8(len(units)) + b"".join(u16(u) for u in units)


def integer(n):
    return u8(5) + i32(n)


def string(s):
    return u8(6) + text(s)


def item_tail(name, declared):
    tail = u8(1) if name.lower() == "ini-file" else b""  # settings-1.ini
    if declared is None:
        return tail + u8(255)
    return tail + u8(0) + u32(declared[0]) + u8(declared[1])


def item(name, value, declared=None):
    return text(name) + value + item_tail(name, declared)


def params(items, command=None, rows=False):
    """A list; a command call's list starts with the item "COMMAND"."""
    out = u8(1 if rows else 0)
    if command is not None:
        out += string(command) + item_tail("COMMAND", None)
    return out + u8(len(items)) + b"".join(items)


def desc(kind=NONE, carries_list=True, value=None, extra=0, size=0):
    out = u32(extra) + i32(size) + u8(kind)
    if kind in (LIST, LIST_RAW):
        return out + u8(255 if carries_list else 0)
    if value is None:
        return out + u8(1)  # the acknowledgement value
    return out + u8(0) + struct.pack("<q", value)


def call(data_call, handle, plist, flags=0, kind=ORDINARY, size=None, index=0,
         input_list=None, input_is_params=False, unsign_params=False, unsign_input=False,
         input_desc=None, output_desc=None):
    out = u8(1 if data_call else 0) + u8(kind)
    out += u8(0) if size is None else u8(255) + u32(size)
    out += u8(handle) + u32(index) + u32(0x11) + u32(0x22) + u8(flags) + u8(4) + b"TAIL"
    out += u8(0) if plist is None else u8(255) + plist
    if data_call:
        out += input_list + u8(0 if input_is_params else 255)
    if plist is not None:
        out += u8(0 if unsign_params else 255)
    if data_call:
        out += u8(0 if unsign_input else 255)
    out += input_desc or desc()
    out += output_desc or desc()
    return out


def command(handle, name, items, **kw):
    return call(False, handle, params(items, command=name), **kw)


def session(*calls):
    assert 1 <= len(calls) <= 6
    return u8(len(calls) - 1) + b"".join(calls)


LOAD_ITEMS = [
    item("RESULT", null()),
    item("INI-FILE", string("x")),
    item("INISectionPrefix", string("Cfg{AB:12}")),
    item("RegistryPath", string("Software\\Vendor\\Host\\Cfg")),
    item("LANGUAGE", string("EN")),
    item("TEMPORARY-LOAD", number(BOOL, b"\0\0")),
    item("MessagesProcessorHandle", integer(0)),
]

SEEDS = {
    "load_unload.bin": session(
        command(1, "LOAD", LOAD_ITEMS, index=7),
        command(1, "UNLOAD", [item("INI-FILE", string("x"))])),
    "process_rows.bin": session(
        command(1, "LOAD", LOAD_ITEMS),
        call(True, 1, params([]), flags=0x0C,
             input_list=params([item("Item1", integer(5)), item("Item2", string("abc")),
                                item("$NEW_ROW$", null()),
                                item("Item1", number(R8, struct.pack("<d", 2.5)))], rows=True),
             input_desc=desc(LIST)),
        call(True, 1, params([]), flags=0x21, input_list=params([], rows=True),
             input_desc=desc(LIST_RAW)),
        call(True, 2, params([]), flags=0x04, input_list=params([]), input_desc=desc(LIST))),
    "module_parameters.bin": session(
        command(1, "SET-MODULE-PARAMETER",
                [item("PARAM", string("Description")), item("VALUE", string("Failover")),
                 item("RESULT", null())]),
        command(1, "SET-MODULE-PARAMETER",
                [item("PARAM", string("Custom:Limit")), item("VALUE", integer(3))]),
        command(1, "GET-MODULE-PARAMETER",
                [item("PARAM", string("ModuleDataPath")), item("RESULT", null())]),
        command(1, "GET-MODULE-PARAMETER",
                [item("PARAM", string("ParserItemName001")), item("RESULT", null())]),
        command(1, "GET-MODULE-PARAMETER",
                [item("PARAM", string("Custom:COUNT")), item("RESULT", null())])),
    "state_and_items.bin": session(
        command(1, "SET-STATE",
                [item("DATA-SOURCES-IN-CFG", string("1;Source;Port\r\n-;x\r\n99999999999;y")),
                 item("DATA-SOURCE-LOAD", string("1")), item("RESULT", integer(1))],
                flags=0x20),
        command(1, "SET-ITEMS", [item("ITEMS", string("Item1\r\nItem2"))]),
        command(1, "ITEMS", [item("RESULT", null())]),
        command(1, "EVENTS-SUPPORT", [item("RESULT", null())]),
        command(1, "EVENT", [item("EVENT-TYPE", string("LOG-MESSAGE")),
                             item("RESULT", null())])),
    "invalid_records.bin": session(
        command(1, "LOAD", [], size=102),
        call(False, 1, None),
        command(1, "LOAD", [], kind=HOUSEKEEPING),
        command(1, "UNLOAD", [], kind=RELEASE),
        command(0, "LOAD", []),
        call(True, 2, params([]), flags=0x0D, input_list=params([item("a", integer(1))]),
             unsign_params=True, unsign_input=True, input_desc=desc(LIST))),
    "odd_values.bin": session(
        command(3, "LOAD",
                [item("OWNERFORM", unknown(0x4003, b"\x01\x02\x03\x04")),
                 item("LANGUAGE", wide([0xD800, 0x41, 0xDFFF])),
                 item("HANDLE", number(R8, struct.pack("<d", float("inf")))),
                 item("CONFIG-ID", string(b"\xff\xfe")),
                 item("RegistryPath", empty(), declared=(0xFFFFFFFF, 0x7F))]),
        command(3, "SAVE-SETTINGS-NOW",
                [item("INI-FILE", string("x")),
                 item("NO-SAVE", number(R8, struct.pack("<d", float("nan"))))]),
        command(3, "LOAD-SETTINGS-NOW", [item("INI-FILE", null())]),
        call(True, 3, params([], rows=True), flags=0x2F,
             input_list=params([item("$NEW_ROW$", integer(1))], rows=True),
             input_is_params=True, input_desc=desc(LIST),
             output_desc=desc(INTEGER, value=-1))),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_plugin_calls")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
