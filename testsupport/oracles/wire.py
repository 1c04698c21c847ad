"""Independent readers of the fact and tombstone messages, for the tests.

`Fact` is a message class built at run time by google.protobuf from a descriptor
(proto2, so every field has presence and a field written with a default value
still decodes as present); `fact_reference` is the fact message a JSON payload must
encode to, read leniently by the rules and built with google.protobuf. The reader that
keeps the fields in the order they were written is `fields` in oracles/fields.py.
"""
import re

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

_F = descriptor_pb2.FieldDescriptorProto


def _fact_class():
    file = descriptor_pb2.FileDescriptorProto(name="vc_fact_test.proto", package="vctest", syntax="proto2")
    msg = file.message_type.add(name="Fact")
    for number, name, kind, label in [
        (1, "id", _F.TYPE_STRING, _F.LABEL_OPTIONAL),
        (2, "timestamp", _F.TYPE_STRING, _F.LABEL_OPTIONAL),
        (3, "owner", _F.TYPE_STRING, _F.LABEL_OPTIONAL),
        (4, "encrypted_blob", _F.TYPE_BYTES, _F.LABEL_OPTIONAL),
        (5, "blind_indices", _F.TYPE_STRING, _F.LABEL_REPEATED),
        (6, "decay_score", _F.TYPE_DOUBLE, _F.LABEL_OPTIONAL),
        (7, "is_active", _F.TYPE_UINT64, _F.LABEL_OPTIONAL),
        (8, "version", _F.TYPE_UINT64, _F.LABEL_OPTIONAL),
        (10, "content_fp", _F.TYPE_STRING, _F.LABEL_OPTIONAL),
        (13, "encrypted_embedding", _F.TYPE_STRING, _F.LABEL_OPTIONAL),
    ]:
        msg.field.add(name=name, number=number, type=kind, label=label)
    pool = descriptor_pool.DescriptorPool()
    pool.Add(file)
    return message_factory.GetMessageClass(pool.FindMessageTypeByName("vctest.Fact"))


Fact = _fact_class()


def decode(data: bytes):
    """The message decoded by google.protobuf."""
    return Fact.FromString(data)


def fact_reference(payload: dict) -> bytes:
    """What the payload must encode to, built with google.protobuf (fields in number order)."""

    def text(key):
        value = payload.get(key)
        return value if isinstance(value, str) else ""

    def number(value):
        return isinstance(value, (int, float)) and not isinstance(value, bool)

    m = Fact()
    for key in ("id", "timestamp", "owner"):
        if text(key):
            setattr(m, key, text(key))
    blob = payload.get("encrypted_blob_hex")
    if isinstance(blob, str) and re.fullmatch(r"(?:[0-9a-fA-F]{2})*", blob):
        m.encrypted_blob = bytes.fromhex(blob)
    indices = payload.get("blind_indices")
    if isinstance(indices, list):
        m.blind_indices.extend(s for s in indices if isinstance(s, str) and s)
    score = payload.get("decay_score")
    m.decay_score = float(score) if number(score) else 0.8
    m.is_active = 1
    version = payload.get("version")
    version = version & 0xFFFFFFFF if isinstance(version, int) and not isinstance(version, bool) and 0 <= version < 2**64 else 3
    m.version = version or 3
    if text("content_fp"):
        m.content_fp = text("content_fp")
    if text("encrypted_embedding"):
        m.encrypted_embedding = text("encrypted_embedding")
    return m.SerializeToString()
