// Record shapes read from field tables (util/json_shape.hpp): every field kind, a
// vocabulary, nesting, a tagged union, and the catalogue's faults.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/json_shape.hpp"

namespace json = vc::json;
namespace shape = vc::json::shape;

namespace {

// A two-value enum whose names come from the Vocabulary specialisation below, so it is described
// as {"vocabulary":["red","green"]}.
enum class Colour { red, green };

struct Inner {
  std::string n;
};

// One member per field kind the table can declare; the expected catalogue in the first test shows
// how each declaration is described.
struct Outer {
  std::string id;
  std::optional<std::string> note;
  std::optional<double> score;
  std::uint8_t level = 0;
  Colour colour = Colour::red;
  std::vector<Inner> items;
  std::map<std::string, float> weights;
  std::int64_t count = 0;
  // A raw JSON value, described with type "any".
  json::Value extra;
};

struct Bare {};
struct Named {
  std::string n;
};
using Either = std::variant<Bare, Named>;
// Tag values for the union's variants, in variant order: Bare gets "bare" and Named gets "named".
constexpr std::array<std::string_view, 2> kEitherNames = {"bare", "named"};

// Same field shape as Inner, registered under Inner's name to provoke a clash.
struct Twin {
  std::string n;
};

// Holds a list of itself, so describing it meets Node inside Node.
struct Node {
  std::vector<Node> kids;
};

}  // namespace

template <>
struct json::Vocabulary<Colour> {
  static constexpr std::array<std::string_view, 2> names = {"red", "green"};
};
template <>
struct json::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(json::field("n", &Inner::n));
};
template <>
struct json::Record<Outer> {
  static constexpr std::string_view name = "Outer";
  // optional gives a nullable type that is left out when written; nullable keeps the member in the
  // output and allows null; field_or with skip_if_default gives the default "3" and omission when
  // written; defaulted fills in "[]" or "0".
  static constexpr auto fields = std::make_tuple(
      json::field("id", &Outer::id), json::optional("note", &Outer::note), json::nullable("score", &Outer::score),
      json::field_or("level", &Outer::level, 3).skip_if_default(), json::field("colour", &Outer::colour),
      json::defaulted("items", &Outer::items), json::field("weights", &Outer::weights),
      json::defaulted("count", &Outer::count), json::field("extra", &Outer::extra));
  // Shows in the catalogue as deny_unknown true; Inner, which leaves it unset, shows false.
  static constexpr bool deny_unknown = true;
};
template <>
struct json::Record<Bare> {
  static constexpr std::string_view name = "Bare";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct json::Record<Named> {
  static constexpr std::string_view name = "Named";
  static constexpr auto fields = std::make_tuple(json::field("n", &Named::n));
};
template <>
struct json::Record<Twin> {
  static constexpr std::string_view name = "Inner";  // the name of another record
  static constexpr auto fields = std::make_tuple(json::field("n", &Twin::n));
};

// Describing a list of Outer pulls in Outer and the Inner it contains; the alias then names the
// list type itself.
TEST(JsonShape, RecordFieldsFollowTheTable) {
  shape::Catalogue c;
  const shape::Type t = shape::describe<std::vector<Outer>>(c);
  c.alias("OutersJson", t);
  EXPECT_TRUE(c.clashes.empty());
  EXPECT_EQ(c.write(),
            R"({"records":[)"
            R"({"name":"Inner","origin":"table","deny_unknown":false,"tag":null,"fields":[)"
            R"({"name":"n","type":"str","presence":"required","default":null,"omitted_when_written":false}]},)"
            R"({"name":"Outer","origin":"table","deny_unknown":true,"tag":null,"fields":[)"
            R"({"name":"id","type":"str","presence":"required","default":null,"omitted_when_written":false},)"
            R"({"name":"note","type":{"nullable":"str"},"presence":"optional","default":null,"omitted_when_written":true},)"
            R"({"name":"score","type":{"nullable":"f64"},"presence":"nullable","default":null,"omitted_when_written":false},)"
            R"({"name":"level","type":"u8","presence":"defaulted","default":"3","omitted_when_written":true},)"
            R"({"name":"colour","type":{"vocabulary":["red","green"]},"presence":"required","default":null,"omitted_when_written":false},)"
            R"({"name":"items","type":{"list":{"record":"Inner"}},"presence":"defaulted","default":"[]","omitted_when_written":false},)"
            R"({"name":"weights","type":{"map":"f32"},"presence":"required","default":null,"omitted_when_written":false},)"
            R"({"name":"count","type":"i64","presence":"defaulted","default":"0","omitted_when_written":false},)"
            R"({"name":"extra","type":"any","presence":"required","default":null,"omitted_when_written":false}]}],)"
            R"("unions":[],"aliases":[{"name":"OutersJson","type":{"list":{"record":"Outer"}}}]})");
}

template <>
struct json::Record<Node> {
  static constexpr std::string_view name = "Node";
  static constexpr auto fields = std::make_tuple(json::field("kids", &Node::kids));
};

TEST(JsonShape, ARecordThatContainsItselfIsAFault) {
  // The walk stops there instead of recursing without end.
  shape::Catalogue c;
  // The fault lands in clashes rather than stopping the call.
  shape::describe<Node>(c);
  EXPECT_EQ(c.clashes, (std::vector<std::string>{"the record Node contains itself"}));
}

TEST(JsonShape, TaggedUnionsTagTheirVariants) {
  shape::Catalogue c;
  // The tag member is named "kind"; each variant record gets tag_name kind and its tag_value from
  // kEitherNames by position.
  const shape::Type t = shape::tagged_union_of<Either>(c, "Either", "kind", kEitherNames);
  EXPECT_EQ(t.kind, shape::Type::Kind::union_);
  ASSERT_EQ(c.unions.size(), 1u);
  EXPECT_EQ(c.unions[0].tag, "kind");
  // Variants are listed by their record names, not by the tag values.
  EXPECT_EQ(c.unions[0].variants, (std::vector<std::string_view>{"Bare", "Named"}));
  ASSERT_NE(c.find("Named"), nullptr);
  EXPECT_EQ(c.find("Named")->tag_name, "kind");
  EXPECT_EQ(c.find("Named")->tag_value, "named");
  EXPECT_EQ(c.find("Bare")->tag_value, "bare");
  EXPECT_TRUE(c.clashes.empty());
  // Described again (a second field of the type): the same union, once.
  shape::tagged_union_of<Either>(c, "Either", "kind", kEitherNames);
  EXPECT_EQ(c.unions.size(), 1u);
  EXPECT_TRUE(c.clashes.empty());
}

TEST(JsonShape, TwoTypesUnderOneNameAreAClash) {
  shape::Catalogue c;
  shape::describe<Inner>(c);
  // The same type under its own name is neither a clash nor a second entry.
  shape::describe<Inner>(c);  // the same type again: no clash
  EXPECT_TRUE(c.clashes.empty());
  shape::describe<Twin>(c);
  ASSERT_EQ(c.clashes.size(), 1u);
  EXPECT_EQ(c.clashes[0], "two records are named Inner");
  // After the clash only one record remains named Inner.
  EXPECT_EQ(c.records.size(), 1u);
}

TEST(JsonShape, HandRecordsAreMarked) {
  shape::Catalogue c;
  // A record built by hand from a name and a field list rather than from a Record table; its field
  // a is a bytes scalar.
  c.hand_record("Pair", {{"a", shape::scalar(shape::Type::Kind::bytes)}});
  ASSERT_NE(c.find("Pair"), nullptr);
  EXPECT_TRUE(c.find("Pair")->hand);
  // Table-built records are written with origin "table", as the first test shows; hand ones with
  // "hand".
  EXPECT_NE(c.write().find(R"("origin":"hand")"), std::string::npos);
}
