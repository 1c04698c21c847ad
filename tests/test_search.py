"""Search: the GraphQL query texts."""
import pytest

import vellumcrest_core as vc

FACT_FIELDS = ["id", "encryptedBlob", "encryptedEmbedding", "decayScore", "timestamp", "createdAt", "isActive"]


def block(indent, lines):
    return "".join(" " * indent + line + "\n" for line in lines)


SEARCH = (
    "\n"
    + block(2, ["query SearchByBlindIndex($trapdoors: [String!]!, $owner: Bytes!, $first: Int!) {"])
    + block(4, ["blindIndexes("])
    + block(6, ["where: { hash_in: $trapdoors, owner: $owner, fact_: { isActive: true } }", "first: $first",
                "orderBy: id", "orderDirection: desc"])
    + block(4, [") {"])
    + block(6, ["id", "fact {"])
    + block(8, FACT_FIELDS + ["contentFp"])
    + block(6, ["}"])
    + block(4, ["}"])
    + block(2, ["}"])
)
BROADENED = (
    "\n"
    + block(2, ["query BroadenedSearch($owner: Bytes!, $first: Int!) {"])
    + block(4, ["facts("])
    + block(6, ["where: { owner: $owner, isActive: true }", "first: $first", "orderBy: timestamp",
                "orderDirection: desc"])
    + block(4, [") {"])
    + block(6, FACT_FIELDS + ["contentFp"])
    + block(4, ["}"])
    + block(2, ["}"])
)
EXPORT = (
    "\n"
    + block(2, ["query ExportFacts($owner: Bytes!, $first: Int!, $skip: Int!) {"])
    + block(4, ["facts("])
    + block(6, ["where: { owner: $owner, isActive: true }", "first: $first", "skip: $skip",
                "orderBy: timestamp", "orderDirection: desc"])
    + block(4, [") {"])
    + block(6, FACT_FIELDS)
    + block(4, ["}"])
    + block(2, ["}"])
)
CONFIRM = (
    "\n"
    + block(2, ["query ConfirmIndexed($id: ID!) {"])
    + block(4, ["fact(id: $id) {"])
    + block(6, ["id", "isActive", "blockNumber"])
    + block(4, ["}"])
    + block(2, ["}"])
)


@pytest.mark.parametrize(
    "fn, expected, length",
    [
        (vc.get_search_query, SEARCH, 444),
        (vc.get_broadened_search_query, BROADENED, 339),
        (vc.get_export_query, EXPORT, 350),
        (vc.confirm_indexed_query, CONFIRM, 108),
    ],
)
def test_query_texts(fn, expected, length):
    text = fn()
    assert text == expected
    assert len(text) == length


def test_confirm_indexed_defaults():
    assert vc.confirm_indexed_default_poll_ms() == 1000
    assert vc.confirm_indexed_default_timeout_ms() == 30000
