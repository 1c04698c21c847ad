"""The GraphQL texts of the subgraph queries, written out from their layout: a line
feed first, two spaces of indent per level, one field per line, a line feed last."""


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
