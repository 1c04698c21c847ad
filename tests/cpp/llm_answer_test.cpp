#include <gtest/gtest.h>

#include <string_view>

#include "util/llm_answer.hpp"

using namespace vc;
using Kind = json::Value::Kind;

// The shared reader of model answers, which Python reaches only through the
// parsers that use it.
TEST(LlmAnswer, StripCodeFence) {
  struct Case {
    std::string_view raw, stripped;
  };
  const Case cases[] = {
      {"  [1]\n", "[1]"},
      {"```json\n[1]\n```", "[1]"},
      {"\u3000```\n[1]  \n```\u2028", "[1]"},
      {"```json\n[1]", "[1]"},            // no closing fence
      {"[1]\n```", "[1]\n```"},           // a closing fence alone stays
      {"```[1]```", "```[1]"},            // no line feed: the opening fence stays
      {"```", ""},
      {"```\n``", "``"},                  // fewer than three bytes left
      {"```js\n```", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(llm_answer::strip_code_fence(c.raw), c.stripped) << c.raw;
}

TEST(LlmAnswer, ReadJsonAnswer) {
  EXPECT_TRUE(llm_answer::read_json_answer("{\"a\":1}", Kind::object));
  EXPECT_TRUE(llm_answer::read_json_answer("Sure: {\"a\":{\"b\":1}} done", Kind::object));
  EXPECT_TRUE(llm_answer::read_json_answer("x [1,[2]] y", Kind::array));
  EXPECT_FALSE(llm_answer::read_json_answer("{\"a\":1}", Kind::array));
  EXPECT_FALSE(llm_answer::read_json_answer("{\"a\":1} {\"b\":2}", Kind::object));  // one span only
  EXPECT_FALSE(llm_answer::read_json_answer("} {", Kind::object));
  const auto braces = llm_answer::read_json_answer("[{}]", Kind::object);  // the array holds the span
  ASSERT_TRUE(braces);
  EXPECT_TRUE(braces->is_object());
  const auto inner = llm_answer::read_json_answer("[ {\"a\":1} ]x", Kind::object);
  ASSERT_TRUE(inner);  // the whole text is no array; the brace span is the object
  EXPECT_EQ(inner->get("a")->as_i64(), 1);
}
