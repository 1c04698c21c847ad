/*
 * Tests for the vc::json reader and writer and for vc's number formatters, using GoogleTest. Each
 * record type is mapped by a json::Record specialization that gives a name, a tuple of field
 * descriptors in write order, and optionally deny_unknown. Enums get their names from
 * json::Vocabulary, and a variant gets hand-written read and write through json::Custom. Most
 * tests read a text and compare the fault string exactly, including its line and column, or write
 * a value and compare the bytes exactly. Several tests then read the written text back to check
 * the round trip.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <variant>

#include "util/json.hpp"

namespace json = vc::json;

// --- records used below --------------------------------------------------------------------

enum class MemoryType { claim, preference, directive };

// Read and written with the short keys "n" and "tp". The optional role is read as empty when the
// key is absent or null, and it is left out on write when empty, as
// WritesMembersInDeclarationOrderWithOmissions shows.
struct EntityRef {
  std::string name;
  std::string type;
  std::optional<std::string> role;
};

struct Claim {
  std::string id;
  // Mapped as u8: 0..255 is accepted, while 256, -1, 7.0 and 1e2 are each refused with their own
  // message in FaultsNameTheFieldAndPointAtIt.
  std::uint8_t importance = 0;
  double cf = 0;
  MemoryType kind = MemoryType::claim;
  // Declared nullable: a JSON null reads as empty, and an empty value is still written as
  // "ts":null rather than omitted.
  std::optional<std::int64_t> ts;
  std::string scope;
  std::vector<EntityRef> entities;
  // Appears on the wire as "w". It defaults to 1.0f when absent and is always written, even when
  // it equals that default.
  float weight = 0;
};

// Combines deny_unknown with a validator on vault, to test unknown-key refusal and validation
// faults together.
struct Wire {
  std::uint32_t version = 0;
  std::string schema;
  std::string vault;
};

// Single and Empty differ only in field count, so the unknown-field message can be checked in its
// one-name and no-name forms.
struct Single {
  bool a = false;
};

struct Empty {};

std::optional<std::string> check_vault(const std::string& v) {
  if (v.size() != 4) return "expected exactly 4 chars, got " + std::to_string(v.size()) + " chars";
  return std::nullopt;
}

template <>
struct json::Vocabulary<MemoryType> {
  // Position in this array matches the enumerator order and gives the wire spelling. Matching is
  // exact, since "Preference" is refused with this list quoted back.
  static constexpr std::array<std::string_view, 3> names = {"claim", "preference", "directive"};
};

// Fields are listed in the order that fixes both the write order and the element order when the
// record is given as an array, e.g. ["a","b",null] fills name, type and role.
template <>
struct json::Record<EntityRef> {
  static constexpr std::string_view name = "EntityRef";
  static constexpr auto fields = std::make_tuple(json::field("n", &EntityRef::name), json::field("tp", &EntityRef::type),
                                                 json::optional("r", &EntityRef::role));
};

template <>
struct json::Record<Claim> {
  static constexpr std::string_view name = "Claim";
  // field is required, field_or supplies a default when the key is absent, and nullable maps null
  // to an empty optional. skip_if_default drops scope on write while it equals "unspecified", and
  // skip_if drops an empty entities list. Claim has no deny_unknown, so unknown keys such as "x"
  // are skipped.
  static constexpr auto fields = std::make_tuple(
      json::field("id", &Claim::id), json::field("importance", &Claim::importance), json::field("cf", &Claim::cf),
      json::field_or("kind", &Claim::kind, MemoryType::claim), json::nullable("ts", &Claim::ts),
      json::field_or("scope", &Claim::scope, "unspecified").skip_if_default(),
      json::defaulted("entities", &Claim::entities).skip_if([](const std::vector<EntityRef>& e) { return e.empty(); }),
      json::field_or("w", &Claim::weight, 1.0f));
};

template <>
struct json::Record<Wire> {
  static constexpr std::string_view name = "Wire";
  // validate attaches check_vault to vault. In the test where vault comes first and schema is
  // missing, the validation fault is reported, at column 13, rather than the missing schema.
  static constexpr auto fields = std::make_tuple(json::field("version", &Wire::version),
                                                 json::field("schema", &Wire::schema),
                                                 json::field("vault", &Wire::vault).validate(check_vault));
  // With this set, any key outside the fields tuple fails with "unknown field" and the list of
  // accepted names.
  static constexpr bool deny_unknown = true;
};

template <>
struct json::Record<Single> {
  static constexpr std::string_view name = "Single";
  static constexpr auto fields = std::make_tuple(json::field("a", &Single::a));
  static constexpr bool deny_unknown = true;
};

template <>
struct json::Record<Empty> {
  static constexpr std::string_view name = "Empty";
  static constexpr auto fields = std::make_tuple();
  static constexpr bool deny_unknown = true;
};

// An internally tagged union, read and written through a hook.
struct Permanent {};
struct Ttl {
  std::int64_t expires_at = 0;
};
using PinTier = std::variant<Permanent, Ttl>;

// tier has no Record of its own: it is read and written through the json::Custom<PinTier> hook
// below.
struct Pin {
  std::string id;
  PinTier tier;
};

// Has no fields but refuses unknown keys. A body of {"tier":"permanent"} reads fine, so the tag
// key is not counted as unknown, while an extra "x" fails with "there are no fields".
template <>
struct json::Record<Permanent> {
  static constexpr std::string_view name = "Permanent";
  static constexpr auto fields = std::make_tuple();
  static constexpr bool deny_unknown = true;
};

template <>
struct json::Record<Ttl> {
  static constexpr std::string_view name = "Ttl";
  static constexpr auto fields = std::make_tuple(json::field("expires_at", &Ttl::expires_at));
  static constexpr bool deny_unknown = true;
};

template <>
struct json::Custom<PinTier> {
  // read maps index 0 to Permanent and any other index to Ttl, so this order must stay in step
  // with those branches. write spells the tags out itself.
  static constexpr std::array<std::string_view, 2> names = {"permanent", "ttl"};
  static json::Result<PinTier> read(const json::Value& v) {
    // Looks up the "tier" member of v against names. A non-object, a missing key or an unknown tag
    // fails here, and the fault is passed on unchanged through vc::Unexpected.
    auto tag = json::read_tag(v, "tier", names, "PinTier");
    if (!tag) return vc::Unexpected(tag.error());
    if (*tag == 0) {
      // The same object is read again as a Permanent, with "tier" passed so the tag member is not
      // treated as a field.
      auto p = json::read_tagged<Permanent>(v, "tier");
      if (!p) return vc::Unexpected(p.error());
      return PinTier(*p);
    }
    // Reached for any tag index other than 0, which with these two names means "ttl".
    auto t = json::read_tagged<Ttl>(v, "tier");
    if (!t) return vc::Unexpected(t.error());
    return PinTier(*t);
  }
  // Only Ttl is tested explicitly, and every other alternative is written as permanent. The output
  // puts the tag first, then the record's fields, e.g. {"tier":"ttl","expires_at":1700000000}.
  static void write(json::Writer& w, const PinTier& t) {
    if (const Ttl* ttl = std::get_if<Ttl>(&t)) {
      json::write_tagged(w, "tier", "ttl", *ttl);
    } else {
      json::write_tagged(w, "tier", "permanent", Permanent{});
    }
  }
};

template <>
struct json::Record<Pin> {
  static constexpr std::string_view name = "Pin";
  static constexpr auto fields = std::make_tuple(json::field("id", &Pin::id), json::field("tier", &Pin::tier));
};

namespace {

// "ok", or the fault with its position.
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read<T>(text);
  // to_string appends " at line L column C" to the description when the fault has a position.
  // Faults from from_value have none, as ReadsFromAGenericValueWithoutPositions shows.
  return r ? "ok" : r.error().to_string();
}

// Pairs an input text with the exact expected outcome string, which is either "ok" or a fault with
// its position.
struct FaultCase {
  std::string_view text;
  std::string_view fault;
};

// --- numbers -------------------------------------------------------------------------------

TEST(NumberFormat, DoubleLayout) {
  const double inf = std::numeric_limits<double>::infinity();
  // Doubles use the shortest digits that round-trip, e.g. 0.1+0.2 needs 17. Magnitudes from 1e-5
  // up to below 1e16 are written in decimal, and integral values gain ".0". Other magnitudes use
  // an exponent with no plus sign and no padding, e.g. 1e16 and 9.99e-6. The sign of zero is kept,
  // and NaN and both infinities become null.
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-5, "0.00001"},  // lower bound: decimal
      {9.99e-6, "9.99e-6"},
      {1e-7, "1e-7"},
      {2.5e-8, "2.5e-8"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},  // just below the upper bound
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e300, "1e300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  // The expected text is streamed as the failure message, so a failing case names itself.
  for (const auto& [x, text] : cases) EXPECT_EQ(vc::format_double(x), text) << text;
}

TEST(NumberFormat, FloatLayout) {
  // Floats follow the same layout with single-precision shortest digits, so 0.1f is "0.1". Here
  // the decimal range is 1e-6 up to below 1e13.
  const std::pair<float, std::string_view> cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {1e-6f, "0.000001"},  // lower bound: decimal
      {9.9e-7f, "9.9e-7"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},  // upper bound is 1e13
      {1e13f, "1e13"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(vc::format_float(x), text) << text;
}

TEST(NumberFormat, PlainLayout) {
  // The plain layout never adds ".0" and never uses an exponent, so 1e20 is spelled out in full.
  // Non-finite values are written as NaN, inf and -inf rather than null.
  const std::pair<double, std::string_view> doubles[] = {
      {70000.0, "70000"},
      {65504.5, "65504.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},
      {-1.25, "-1.25"},
      {-0.0, "-0"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [x, text] : doubles) EXPECT_EQ(vc::format_plain(x), text) << text;
  EXPECT_EQ(vc::format_plain(0.1f), "0.1");  // single-precision digits, not 0.10000000149011612
  EXPECT_EQ(vc::format_plain(65504.0f), "65504");
}

TEST(NumberFormat, RandomDoublesAndFloatsRoundTrip) {
  // The fixed seed makes the 200000 random bit patterns the same on every run. Exponent, subnormal
  // and sign bits are therefore covered reproducibly.
  std::mt19937_64 rng(20240115);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = rng();
    const double x = std::bit_cast<double>(bits);
    // NaN and infinity are written as null, which cannot give back the bits, so they are skipped.
    if (!std::isfinite(x)) continue;
    const std::string text = vc::format_double(x);
    double back = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    // The whole text must be consumed, so no digit or suffix is left over that from_chars would
    // stop at.
    ASSERT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), bits) << text;
    // A point or exponent must always appear, so the text cannot be mistaken for an integer, which
    // NumbersKeepTheirKind shows is a different kind.
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos) << text;
    if (i % 16 == 0) {  // and through the reader
      auto via_reader = json::read<double>(text);
      ASSERT_TRUE(via_reader.has_value()) << text;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*via_reader), bits) << text;
    }

    // The low 32 bits of the same draw are reused as a float, which gives a second independent
    // pattern without another call to rng.
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (!std::isfinite(f)) continue;
    const std::string ftext = vc::format_float(f);
    float fback = 0;
    // The from_chars result is not checked here; a bad parse still shows up in the bit comparison
    // below.
    std::from_chars(ftext.data(), ftext.data() + ftext.size(), fback);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fback), std::bit_cast<std::uint32_t>(f)) << ftext;
  }
}

// --- syntax faults and positions -----------------------------------------------------------

TEST(JsonRead, SyntaxFaultsAndTheirPositions) {
  const FaultCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      // Several lines: the line counts line feeds, the column counts bytes on that line.
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\"a\": [1, 2],\n \"b\": [3 4]}", "expected `,` or `]` at line 2 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<json::Value>(c.text), c.fault) << c.text;
}

TEST(JsonRead, NestingIsLimited) {
  // A depth of 127 nested lists is accepted. The 128th "[" triggers the limit, hence column 128,
  // whether the target is a Value or a vector of Values.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(outcome<json::Value>(ok), "ok");
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(outcome<json::Value>(deep), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(outcome<std::vector<json::Value>>(deep), "recursion limit exceeded at line 1 column 128");
  // An ignored member is skipped without recursion, so any depth is fine there.
  EXPECT_EQ(outcome<EntityRef>("{\"n\":\"a\",\"tp\":\"b\",\"x\":" + std::string(5000, '[') + std::string(5000, ']') +
                               "}"),
            "ok");
}

TEST(JsonRead, StringsDecodeEscapesAndKeepUtf8) {
  auto v = json::parse(R"(["\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\", "é😀", "plain"])");
  ASSERT_TRUE(v.has_value());
  const json::Array& a = *v->as_array();
  EXPECT_EQ(*a[0].as_str(), "é😀/\b\f\n\r\t\"\\");
  EXPECT_EQ(*a[1].as_str(), "é😀");
  EXPECT_EQ(*a[2].as_str(), "plain");
}

TEST(JsonRead, ValuesRememberWhereTheyAre) {
  auto v = json::parse("{\n  \"a\": [1,\n    true],\n  \"b\": \"x\"\n}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(std::make_pair(v->line(), v->column()), std::make_pair(1u, 1u));
  EXPECT_EQ(std::make_pair(v->end_line(), v->end_column()), std::make_pair(5u, 1u));
  const json::Value* a = v->get("a");
  EXPECT_EQ(std::make_pair(a->line(), a->column()), std::make_pair(2u, 8u));
  EXPECT_EQ(std::make_pair(a->end_line(), a->end_column()), std::make_pair(3u, 9u));
  const json::Value& t = (*a->as_array())[1];
  EXPECT_EQ(std::make_pair(t.line(), t.column()), std::make_pair(3u, 5u));
  EXPECT_EQ(std::make_pair(t.end_line(), t.end_column()), std::make_pair(3u, 8u));
  const json::Value* b = v->get("b");
  EXPECT_EQ(std::make_pair(b->column(), b->end_column()), std::make_pair(8u, 10u));
}

// --- records -------------------------------------------------------------------------------

TEST(JsonRecord, ReadsRequiredOptionalAndDefaultedFields) {
  // The unknown member "x" is skipped even though it holds a nested list with an escaped NUL.
  // Entity members may come in any order. Every absent defaulted field takes its declared default.
  auto c = json::read<Claim>(
      R"({"id":"a","importance":255,"cf":1,"ts":null,"x":{"y":[1,"\u0000",{}]},
          "entities":[{"n":"Ann","tp":"person","r":null},{"tp":"place","n":"Oslo","r":"home"}]})");
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(c->id, "a");
  EXPECT_EQ(c->importance, 255);
  EXPECT_EQ(c->cf, 1.0);  // an integer literal is accepted by a float field
  EXPECT_EQ(c->kind, MemoryType::claim);
  EXPECT_FALSE(c->ts.has_value());
  EXPECT_EQ(c->scope, "unspecified");
  EXPECT_EQ(c->weight, 1.0f);
  ASSERT_EQ(c->entities.size(), 2u);
  EXPECT_FALSE(c->entities[0].role.has_value());
  EXPECT_EQ(c->entities[1].name, "Oslo");
  EXPECT_EQ(c->entities[1].role, "home");

  auto d = json::read<Claim>(R"({"id":"b","importance":0,"cf":-2.5e-3,"kind":"directive","ts":-7,"w":0.1})");
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  EXPECT_EQ(d->kind, MemoryType::directive);
  EXPECT_EQ(d->ts, -7);
  EXPECT_EQ(d->cf, -2.5e-3);
  // 0.1 is not exact in binary, so this holds only because the double is rounded to the nearest
  // float, the same value the literal 0.1f has.
  EXPECT_EQ(d->weight, 0.1f);  // read as a double, then rounded
  EXPECT_TRUE(d->entities.empty());
}

TEST(JsonRecord, FaultsNameTheFieldAndPointAtIt) {
  // Type faults show the offending value in the message. Numbers are shown by their kind, so -0
  // and 7.0 are floating point and refused by u8. 1e2 is shown as 100.0 through the double layout.
  // An out-of-range integer such as 256 is "invalid value", not "invalid type". A number where the
  // enum expects a name fails as "expected value" at the number itself.
  const FaultCase cases[] = {
      // A missing field points at the closing brace of its object.
      {R"({"id":"a","importance":7})", "missing field `cf` at line 1 column 25"},
      {R"({"id":"a","importance":7,"cf":0.5,"entities":[{"n":"x"}]})", "missing field `tp` at line 1 column 55"},
      // A repeated field points past its key.
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","importance":7,"cf":0.5,"ts":null,"ts":1})", "duplicate field `ts` at line 1 column 48"},
      // Type faults point at the end of the offending value (before a list or object).
      {R"({"id":"a","importance":"7","cf":0.5})", "invalid type: string \"7\", expected u8 at line 1 column 26"},
      {R"({"id":"a","importance":7.0,"cf":0.5})", "invalid type: floating point `7.0`, expected u8 at line 1 column 26"},
      {R"({"id":"a","importance":1e2,"cf":0.5})", "invalid type: floating point `100.0`, expected u8 at line 1 column 26"},
      {R"({"id":"a","importance":-0,"cf":0.5})", "invalid type: floating point `-0.0`, expected u8 at line 1 column 25"},
      {R"({"id":"a","importance":256,"cf":0.5})", "invalid value: integer `256`, expected u8 at line 1 column 26"},
      {R"({"id":"a","importance":-1,"cf":0.5})", "invalid value: integer `-1`, expected u8 at line 1 column 25"},
      {R"({"id":"a","importance":7,"cf":"x"})", "invalid type: string \"x\", expected f64 at line 1 column 33"},
      {R"({"id":"a","importance":7,"cf":true})", "invalid type: boolean `true`, expected f64 at line 1 column 34"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":false})", "invalid type: boolean `false`, expected a string at line 1 column 11"},
      {R"({"id":12})", "invalid type: integer `12`, expected a string at line 1 column 8"},
      {R"({"id":1e300})", "invalid type: floating point `1e300`, expected a string at line 1 column 11"},
      {R"({"id":"a","importance":"a\n\"b"})", "invalid type: string \"a\\n\\\"b\", expected u8 at line 1 column 31"},
      {R"({"id":[1]})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id": {}})", "invalid type: map, expected a string at line 1 column 7"},
      {R"({"id":"a","importance":7,"cf":0.5,"entities":{}})", "invalid type: map, expected a sequence at line 1 column 45"},
      {R"({"id":"a","importance":7,"cf":0.5,"w":"x"})", "invalid type: string \"x\", expected f32 at line 1 column 41"},
      {R"("x")", "invalid type: string \"x\", expected struct Claim at line 1 column 3"},
      {R"({"id":"a","importance":7,"cf":0.5,"kind":"Preference"})",
       "unknown variant `Preference`, expected one of `claim`, `preference`, `directive` at line 1 column 53"},
      {R"({"id":"a","importance":7,"cf":0.5,"kind":7})", "expected value at line 1 column 42"},
      // Syntax faults inside a record, also inside an ignored member.
      {R"({"id":"a","x":[1,}})", "expected value at line 1 column 18"},
      {R"({"id":"a","x":{"y" 1}})", "expected `:` at line 1 column 20"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {R"({"id":"a","importance":7,"cf":0.5} x)", "trailing characters at line 1 column 36"},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
  };
  // Each case is read as a Claim, and the outcome string is compared whole.
  for (const auto& c : cases) EXPECT_EQ(outcome<Claim>(c.text), c.fault) << c.text;
}

TEST(JsonRecord, UnknownMembersRefusedWhenTheRecordSaysSo) {
  // 4294967296 is 2^32, one past the u32 range. The unknown key is reported at the closing quote
  // of "extra", column 48. Records with deny_unknown word the list by size: several names, one
  // name ("expected `a`"), or none.
  const FaultCase cases[] = {
      {R"({"version":2,"schema":"s","vault":"abcd"})", "ok"},
      {R"({"version":2,"schema":"s","vault":"abcd","extra":1})",
       "unknown field `extra`, expected one of `version`, `schema`, `vault` at line 1 column 48"},
      {R"({"version":4294967296,"schema":"s","vault":"abcd"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      // A validation fault concerns the whole record: it points where the record ends.
      {R"({"version":2,"schema":"s","vault":"zz"})", "expected exactly 4 chars, got 2 chars at line 1 column 39"},
      {R"({"vault":"zz","version":2})", "expected exactly 4 chars, got 2 chars at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Wire>(c.text), c.fault) << c.text;
  EXPECT_EQ(outcome<Single>(R"({"b":1})"), "unknown field `b`, expected `a` at line 1 column 4");
  EXPECT_EQ(outcome<Empty>(R"({"b":1})"), "unknown field `b`, there are no fields at line 1 column 4");
  EXPECT_EQ(outcome<Single>(R"({"a":1})"), "invalid type: integer `1`, expected a boolean at line 1 column 6");
}

TEST(JsonRecord, ListsOfRecordsAndRecordsAsLists) {
  auto list = json::read<std::vector<EntityRef>>(R"([{"n":"a","tp":"b"}, {"n":"c","tp":"d","r":"e"}])");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].role, "e");
  EXPECT_EQ(outcome<std::vector<EntityRef>>(R"([{"n":"a","tp":"b"},{"n":"c"}])"), "missing field `tp` at line 1 column 29");
  // A top-level object where a list is expected is reported at column 0. Inside a record, the same
  // fault points at the "{", as with entities at column 45.
  EXPECT_EQ(outcome<std::vector<EntityRef>>(R"({"n":"a"})"), "invalid type: map, expected a sequence at line 1 column 0");

  // A record may also be written as the list of its field values.
  auto tuple = json::read<EntityRef>(R"(["a","b",null])");
  ASSERT_TRUE(tuple.has_value());
  EXPECT_EQ(tuple->type, "b");
  // The array form needs every field in order: too few elements gives "invalid length". A fourth
  // element is reported as trailing characters at the extra 1, column 15.
  EXPECT_EQ(outcome<EntityRef>(R"(["a"])"), "invalid length 1, expected struct EntityRef with 3 elements at line 1 column 5");
  EXPECT_EQ(outcome<EntityRef>(R"(["a","b",null,1])"), "trailing characters at line 1 column 15");
}

TEST(JsonRecord, ReadsFromAGenericValueWithoutPositions) {
  // from_value works on an already parsed Value, so faults carry no line or column. A repeated key
  // is still refused even though the Value itself keeps both members.
  auto v = json::parse(R"({"id":"a","importance":7.0,"cf":0.5})");
  ASSERT_TRUE(v.has_value());
  auto c = json::from_value<Claim>(*v);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().to_string(), "invalid type: floating point `7.0`, expected u8");
  auto e = json::from_value<EntityRef>(*json::parse(R"({"n":"a","tp":"b","r":"c","n":"d"})"));
  EXPECT_EQ(e.error().to_string(), "duplicate field `n`");
}

TEST(JsonRecord, WritesMembersInDeclarationOrderWithOmissions) {
  // importance, cf, kind, ts and w are written even at their defaults. scope equal to
  // "unspecified" and the empty entities list are omitted. cf = 1 is written as "1.0" and weight
  // 0.1f as "0.1".
  Claim c;
  c.id = "a";
  c.importance = 7;
  c.cf = 1;
  c.scope = "unspecified";
  c.weight = 0.1f;
  EXPECT_EQ(json::write(c), R"({"id":"a","importance":7,"cf":1.0,"kind":"claim","ts":null,"w":0.1})");
  c.kind = MemoryType::preference;
  c.ts = -3;
  c.scope = "work";
  c.entities = {{"Ann", "person", std::nullopt}, {"Oslo", "place", "home"}};
  const std::string text = json::write(c);
  EXPECT_EQ(text,
            R"({"id":"a","importance":7,"cf":1.0,"kind":"preference","ts":-3,"scope":"work",)"
            R"("entities":[{"n":"Ann","tp":"person"},{"n":"Oslo","tp":"place","r":"home"}],"w":0.1})");
  auto back = json::read<Claim>(text);
  ASSERT_TRUE(back.has_value());
  // Writing what was read gives back the same bytes, so omission and defaults agree in both
  // directions.
  EXPECT_EQ(json::write(*back), text);
}

TEST(JsonRecord, CustomHookForATaggedUnion) {
  // The tag member "tier" sits inside the value of the field that is also named "tier". Faults
  // found while reading a variant body point at the outer record's closing brace, e.g. column 32.
  // A missing tag points at the inner brace, column 33.
  Pin p{"p", Ttl{1700000000}};
  const std::string text = json::write(p);
  EXPECT_EQ(text, R"({"id":"p","tier":{"tier":"ttl","expires_at":1700000000}})");
  auto back = json::read<Pin>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(std::get<Ttl>(back->tier).expires_at, 1700000000);
  EXPECT_EQ(json::write(Pin{"q", Permanent{}}), R"({"id":"q","tier":{"tier":"permanent"}})");

  const FaultCase cases[] = {
      {R"({"id":"p","tier":{"tier":"permanent"}})", "ok"},
      {R"({"id":"p","tier":{"tier":"gone"}})", "unknown variant `gone`, expected `permanent` or `ttl` at line 1 column 31"},
      {R"({"id":"p","tier":{"expires_at":1}})", "missing field `tier` at line 1 column 33"},
      {R"({"id":"p","tier":"ttl"})", "invalid type: string \"ttl\", expected internally tagged enum PinTier at line 1 column 22"},
      // Faults inside the variant point where the enclosing record ends.
      {R"({"id":"p","tier":{"tier":"ttl"}})", "missing field `expires_at` at line 1 column 32"},
      {R"({"id":"p","tier":{"tier":"permanent","x":1}} )", "unknown field `x`, there are no fields at line 1 column 44"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Pin>(c.text), c.fault) << c.text;
}

// --- generic values ------------------------------------------------------------------------

TEST(JsonValue, LastRepeatedKeyWinsAndObjectsAreWrittenSorted) {
  // The parsed object keeps all five members, and get returns the last value for a repeated key.
  // Writing sorts keys bytewise and keeps one member per key: "B" (0x42) comes before "a" and "b",
  // and "é" comes last because its UTF-8 lead byte is 0xC3.
  auto v = json::parse(R"({"b":1,"a":{"y":2,"x":[true,null]},"b":3.0,"B":"s","é":0})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_object()->size(), 5u);  // the document keeps every member
  EXPECT_EQ(v->get("b")->as_f64(), 3.0);
  EXPECT_EQ(v->get("a")->get("y")->as_i64(), 2);
  EXPECT_EQ(v->get("missing"), nullptr);
  EXPECT_EQ(v->get("a")->get("x")->get("y"), nullptr);  // not an object
  EXPECT_EQ(json::write(*v), R"({"B":"s","a":{"x":[true,null],"y":2},"b":3.0,"é":0})");
}

TEST(JsonValue, NumbersKeepTheirKind) {
  using K = json::Value::Kind;
  // Integers that fit int64 are integer, those up to 2^64-1 are unsigned_integer, and anything
  // larger or below INT64_MIN becomes floating. A point, an exponent or "-0" always gives
  // floating. 1e-400 underflows to 0.0, whereas 1e400 is refused as out of range.
  const std::tuple<std::string_view, K, std::string_view> cases[] = {
      {"0", K::integer, "0"},
      {"-7", K::integer, "-7"},
      {"9223372036854775807", K::integer, "9223372036854775807"},
      {"-9223372036854775808", K::integer, "-9223372036854775808"},
      {"9223372036854775808", K::unsigned_integer, "9223372036854775808"},
      {"18446744073709551615", K::unsigned_integer, "18446744073709551615"},
      {"18446744073709551616", K::floating, "1.8446744073709552e19"},
      {"-9223372036854775809", K::floating, "-9.223372036854776e18"},
      {"-0", K::floating, "-0.0"},
      {"1.0", K::floating, "1.0"},
      {"1E2", K::floating, "100.0"},
      {"1e-400", K::floating, "0.0"},
      {"0.1", K::floating, "0.1"},
  };
  for (const auto& [text, kind, written] : cases) {
    auto v = json::parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(v->kind(), kind) << text;
    EXPECT_EQ(json::write(*v), written) << text;
  }
  auto big = json::parse("18446744073709551615");
  // The accessors check range and not only kind: 2^64-1 has no i64 form, and -1 has no u64 form.
  EXPECT_EQ(big->as_u64(), UINT64_MAX);
  EXPECT_FALSE(big->as_i64().has_value());
  EXPECT_FALSE(json::parse("-1")->as_u64().has_value());
}

// Digit runs are scanned eight bytes at a time: runs that end at every offset within
// and across those blocks, next to bytes on both sides of the digit range.
TEST(JsonRead, LongDigitRunsEndWhereTheDigitsEnd) {
  const std::string digits = "12345678901234567890123456789";
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    for (char after : {',', ']', '/', ':', 'e', ' ', '\x7f'}) {
      // The text is "[0." followed by n digits, then the probe byte, then "1]". The ASCII
      // neighbours of the digits, "/" and ":", and the control byte 0x7f must all end the run. "e"
      // joins the following 1 into an exponent.
      const std::string text = "[0." + digits.substr(0, n) + std::string(1, after) + "1]";
      auto v = json::read<std::vector<double>>(text);
      const std::string fraction = "0." + digits.substr(0, n);
      if (after == ',') {
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ((*v)[0], std::strtod(fraction.c_str(), nullptr)) << text;
      } else if (after == 'e') {
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ((*v)[0], std::strtod((fraction + "e1").c_str(), nullptr)) << text;
      } else if (after == ']') {
        // "]" closes the list early, and the "1" at column n+5 is left over.
        EXPECT_EQ(v.error().to_string(), "trailing characters at line 1 column " + std::to_string(n + 5)) << text;
      } else {
        // Points at the byte after the number (or, past a space, at the "1").
        const std::size_t column = n + (after == ' ' ? 5 : 4);
        EXPECT_EQ(v.error().to_string(), "expected `,` or `]` at line 1 column " + std::to_string(column)) << text;
      }
    }
    // An exponent of 1 to 3 digits followed by "x" must stop before the "x", so the whole read
    // fails on what is left rather than inside the number.
    auto e = json::read<double>("1e" + digits.substr(0, n % 3 + 1) + "x");
    EXPECT_EQ(e.error().message, "trailing characters") << n;
  }
}

TEST(JsonValue, BuiltInCode) {
  // Values convert implicitly from numbers, strings, nullptr and bool. The 2^63 literal stays
  // unsigned and is written exactly, with no point.
  json::Value v(json::Object{{"z", json::Array{1, 2.5, "s", nullptr, true}}, {"a", std::uint64_t{1} << 63}});
  EXPECT_EQ(json::write(v), R"({"a":9223372036854775808,"z":[1,2.5,"s",null,true]})");
}

// --- writing -------------------------------------------------------------------------------

TEST(JsonWrite, PrettyLayout) {
  // Each level is indented by two spaces and each key is followed by ": ". Empty lists and objects
  // stay on one line as [] and {}, and there is no final line feed. A record omits its empty
  // optional here too.
  auto v = json::parse(R"({"a":[1,{"b":[]}],"c":{},"d":"x"})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json::write_pretty(*v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": []\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": \"x\"\n"
            "}");
  EXPECT_EQ(json::write_pretty(std::vector<int>{}), "[]");
  EXPECT_EQ(json::write_pretty(EntityRef{"a", "b", {}}), "{\n  \"n\": \"a\",\n  \"tp\": \"b\"\n}");
}

TEST(JsonWrite, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/é😀", "\"\x7f/é😀\""},
      {"run of plain bytes then \x02 and more", R"("run of plain bytes then \u0002 and more")"},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(json::write(std::string(text)), written);
    auto back = json::read<std::string>(written);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);
  }
}

TEST(JsonWrite, NumbersByType) {
  EXPECT_EQ(json::write(std::vector<double>{1, 0.5, 1e-7, -0.0, std::nan("")}), "[1.0,0.5,1e-7,-0.0,null]");
  EXPECT_EQ(json::write(std::vector<float>{0.1f, 1e13f}), "[0.1,1e13]");
  EXPECT_EQ(json::write(std::vector<std::int64_t>{INT64_MIN, 0}), "[-9223372036854775808,0]");
  EXPECT_EQ(json::write(std::map<std::string, std::uint8_t>{{"b", 2}, {"a", 255}}), R"({"a":255,"b":2})");
}

// Byte vectors take a one-pass path; it must write what the element-wise path writes.
TEST(JsonWrite, ByteVectorsAsTheGenericPathWritesThem) {
  std::vector<std::uint8_t> all(256);
  std::vector<unsigned> same(256);
  // 37 is odd, so i*37 mod 256 visits each of the 256 byte values exactly once, out of order. This
  // covers one-, two- and three-digit values at every position.
  for (unsigned i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(same[i] = (i * 37) % 256);
  EXPECT_EQ(json::write(all), json::write(same));
  EXPECT_EQ(json::write_pretty(all), json::write_pretty(same));
  EXPECT_EQ(json::write(std::vector<std::uint8_t>{}), "[]");
  // Empty and nested byte vectors must also match the generic layout, with no separator left
  // between lists.
  EXPECT_EQ(json::write(std::vector<std::vector<std::uint8_t>>{{0, 9, 10}, {}, {99, 100, 255}}), "[[0,9,10],[],[99,100,255]]");
  auto back = json::read<std::vector<std::uint8_t>>(json::write(all));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

}  // namespace

// Lists of numbers are read in one tight loop that stops in front of anything unusual and
// leaves it to the general steps. Reading a list of optional numbers goes through the
// general steps for every element, so on texts without a null the two must agree on
// every value (bit for bit) and on every fault (description and position): random lists
// in several layouts, then the same lists with bytes replaced, dropped or inserted.
TEST(JsonRead, NumberListsReadAsTheGeneralStepsDo) {
  std::mt19937_64 rng(14);
  // pick returns a uniformly chosen character of the given set.
  const auto pick = [&](std::string_view from) { return from[rng() % from.size()]; };
  const auto literal = [&] {
    std::string s;
    if (rng() % 2) s += '-';
    // Two times in three the integer part is "0". The loop below then adds nothing, because it
    // stops once the last digit is 0, so no literal with a leading zero such as "01" is generated.
    s += rng() % 3 ? std::string("0") : std::string(1, pick("123456789"));
    for (int i = static_cast<int>(rng() % 4); i > 0 && s.back() != '0'; --i) s += pick("0123456789");
    if (rng() % 4) {
      s += '.';
      // Three times in four a fraction of 1 to 22 digits follows. That is more than a float or
      // double can hold, so rounding is compared too.
      for (int i = 1 + static_cast<int>(rng() % 22); i > 0; --i) s += pick("0123456789");
    }
    if (rng() % 5 == 0) {
      s += pick("eE");
      if (rng() % 2) s += pick("+-");
      // One time in five an exponent of 0 to 399 is added, with an optional sign.
      s += std::to_string(rng() % 400);
    }
    return s;
  };
  const std::string_view separators[] = {",", ", ", " ,", ",\n  ", "\r\n,\t", " , "};
  const std::string_view noise = "0123456789.-+eE ,\n\t[]{}\"x";
  std::size_t faults = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = "[";
    const std::string_view sep = separators[rng() % std::size(separators)];
    for (int i = static_cast<int>(rng() % 12); i >= 0; --i) text += literal() + std::string(i ? sep : "");
    text += rng() % 2 ? "]" : " ]\n";
    // round % 3 gives 0, 1 or 2 random edits in turn, each replacing, erasing or inserting one
    // byte from noise. Noise holds number characters, separators, brackets and a stray letter.
    for (int m = round % 3; m > 0 && !text.empty(); --m) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = pick(noise); break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, pick(noise));
      }
    }
    // vector<float> uses the tight loop. vector<optional<float>> sends every element through the
    // general steps, and the generated texts contain no null.
    const auto fast = json::read<std::vector<float>>(text);
    const auto general = json::read<std::vector<std::optional<float>>>(text);
    ASSERT_EQ(fast.has_value(), general.has_value()) << text;
    if (!fast) {
      ++faults;
      EXPECT_EQ(fast.error().to_string(), general.error().to_string()) << text;
      continue;
    }
    ASSERT_EQ(fast->size(), general->size()) << text;
    for (std::size_t i = 0; i < fast->size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>((*fast)[i]), std::bit_cast<std::uint32_t>(*(*general)[i])) << text;
    }
    // Reached only when the float reads succeeded. The same text must then also read as doubles on
    // both paths, with identical bits.
    const auto fast64 = json::read<std::vector<double>>(text);
    const auto general64 = json::read<std::vector<std::optional<double>>>(text);
    ASSERT_TRUE(fast64.has_value() && general64.has_value()) << text;
    for (std::size_t i = 0; i < fast64->size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>((*fast64)[i]), std::bit_cast<std::uint64_t>(*(*general64)[i])) << text;
    }
  }
  // At least a quarter of the 20000 rounds must fail, so the fault comparison above really runs.
  EXPECT_GT(faults, 5000u);  // the mutations reach the fault paths
}
