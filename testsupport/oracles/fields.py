"""The protobuf wire format read field by field, with the standard library only: the
reader under the protobuf checks of the tests and of the vector format."""
import struct


def _varint(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def fields(data: bytes):
    """[(field number, value)] in written order: ints for varints, floats for 64-bit
    fields, bytes for length-delimited ones. Raises ValueError (or IndexError for a
    truncated varint) on anything else."""
    out, pos = [], 0
    while pos < len(data):
        key, pos = _varint(data, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = _varint(data, pos)
        elif wire == 1:
            (value,) = struct.unpack_from("<d", data, pos)
            pos += 8
        elif wire == 2:
            n, pos = _varint(data, pos)
            value = data[pos:pos + n]
            if len(value) != n:
                raise ValueError("truncated field")
            pos += n
        else:
            raise ValueError(f"unexpected wire type {wire}")
        out.append((number, value))
    return out
