/*
 * Builds the three system prompts for the language model and reads the model's debrief answer. The
 * extraction and compaction prompts both come from extraction_prompt. It appends groups of
 * constant lines through the Text builder, with CR LF between lines, and picks a variant wherever
 * `compaction` is tested. The debrief prompt is one LF-separated constant returned as is. Static
 * assertions tie the prompt's type and source lines to the vocabularies in memory_types at compile
 * time. The reader strips a code fence, parses a JSON array and keeps the valid items, which
 * parse_debrief_response turns into a Python list of dicts.
 */
#include "debrief.hpp"

#include <array>
#include <span>

#include "memory_types.hpp"
#include "util/json.hpp"
#include "util/json_shape.hpp"
#include "util/llm_answer.hpp"
#include "util/text.hpp"

// Characters outside ASCII, spelled as UTF-8 bytes so the source stays ASCII.
#define VC_DASH "\xE2\x80\x94"   // U+2014 EM DASH
#define VC_ARROW "\xE2\x86\x92"  // U+2192 RIGHTWARDS ARROW
#define VC_IN "\xE2\x88\x88"     // U+2208 ELEMENT OF
#define VC_RULE9 "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90"

namespace vc::debrief {

namespace {

// 63 U+2550 BOX DRAWINGS DOUBLE HORIZONTAL: the rule above and below a section heading.
constexpr std::string_view kRule = VC_RULE9 VC_RULE9 VC_RULE9 VC_RULE9 VC_RULE9 VC_RULE9 VC_RULE9;
// Each of the 63 characters takes three UTF-8 bytes, so a change to VC_RULE9 or to the number of
// its repeats stops the build here instead of silently changing the protocol text.
static_assert(kRule.size() == 63 * 3);

// ---- the turn-extraction and compaction prompts -------------------------------
// One skeleton; the compaction prompt differs where `compaction` is tested.

constexpr std::string_view kEngine = "You are a memory extraction engine using Memory Taxonomy v1.";
constexpr std::string_view kTwoPhases = "Work in TWO explicit phases within one response.";
// Only the compaction prompt uses this. There it follows the engine sentence on the first line,
// and kTwoPhases moves down to its own paragraph after an empty line.
constexpr std::string_view kCompactionIntro =
    "This conversation is about to be compacted: its context will be lost after this point, and this is "
    "the last chance to capture what is worth remembering. Be more aggressive than usual and err on the "
    "side of storing.";

// Each element of a string_view array becomes one prompt line through Text::lines, so adding an
// element adds a line to both prompts.
constexpr std::string_view kPhase1[] = {
    "PHASE 1 " VC_DASH " Topic identification.",
    "Before extracting any fact, identify the 2-3 main topics the user was engaging with, each a short "
    "phrase of 2-5 words. If there is no clear user-focused topic, use an empty topics array.",
};
constexpr std::string_view kPhase2Heading = "PHASE 2 " VC_DASH " Fact extraction anchored to those topics.";
constexpr std::string_view kPhase2CompactionHeading =
    "PHASE 2 " VC_DASH " Fact extraction anchored to those topics (plus preserve active context).";
constexpr std::string_view kPhase2Rule =
    "Facts that directly relate to the topics score in the 7-9 range. Tangential facts may still be "
    "extracted but score 6-7.";
constexpr std::string_view kPhase2CompactionRule =
    "Facts that directly relate to the topics score in the 7-9 range. Tangential facts may still be "
    "extracted but score 6-7. Active project context, decisions in progress and the current working state "
    "score 6-8 during compaction: capture them even when they would normally be marginal.";

// Rules 1 and 2 are shared. Rules 3 and 4 each have a compaction variant, and the numbering runs
// on into kRules56, so inserting a rule means renumbering the later strings by hand.
constexpr std::string_view kRules12[] = {
    "Rules:",
    "1. Each memory is a single, self-contained piece of information.",
    "2. Focus on user-specific information that will be useful in future conversations.",
};
constexpr std::string_view kRule3 = "3. Skip generic knowledge, greetings, small talk and ephemeral task coordination.";
// The compaction wording drops the exclusion of ephemeral task coordination, so working state can
// still be captured before the context is lost.
constexpr std::string_view kRule3Compaction = "3. Skip generic knowledge, greetings and small talk.";
constexpr std::string_view kRule4 = "4. Score importance 1-10; 6 or more is worth storing.";
// The storing threshold falls from 6 to 5 in compaction. The debrief reader's floor,
// kMinImportance, is separate and applies only to debrief answers.
constexpr std::string_view kRule4Compaction = "4. Score importance 1-10; 5 or more is worth storing during compaction.";
constexpr std::string_view kRules56[] = {
    "5. Every memory must attribute a source.",
    "6. Meta-request filter: do not extract setup, configuration or installation requests about the "
    "Vellumcrest product itself (for example \"set up Vellumcrest\", \"I want encrypted memory across my AI "
    "tools\", \"install the memory plug-in\", \"configure my vault\"). They are not user preferences or "
    "claims. Genuine preferences that merely mention encryption (for example \"I prefer end-to-end encrypted "
    "messaging\") remain valid and are extracted.",
};

constexpr std::string_view kRubric[] = {
    "Importance rubric (use FULL 1-10 range):",
    "10 " VC_DASH " critical: core identity, never-forget content",
    "9 " VC_DASH " affects many future decisions",
    "8 " VC_DASH " high-value preference, decision or rule",
    "7 " VC_DASH " specific durable fact",
    "6 " VC_DASH " borderline",
    "5 or below " VC_DASH " not worth storing; drop",
    "DO NOT cluster everything at 7-8-9.",
};
constexpr std::string_view kRubricCompaction[] = {
    "Importance rubric (full 1-10 range, NOT just 7-8):",
    "10 " VC_DASH " core identity, never-forget (for example \"remember this forever\", a name, a birthday)",
    "9 " VC_DASH " affects many future decisions, or a high-impact rule",
    "8 " VC_DASH " preference, decision with reasoning, or operational rule",
    "7 " VC_DASH " specific durable fact",
    "6 " VC_DASH " borderline; capture it anyway during compaction",
    "5 " VC_DASH " would normally be dropped; store it as a compaction safety net",
    "4 or below " VC_DASH " drop (greetings, filler)",
};

// One line per MemoryTypeV1 value, in declaration order.
constexpr std::string_view kTypes[] = {
    "claim " VC_DASH " a factual assertion; absorbs the older fact, context and decision kinds "
    "(decisions fill the reasoning field)",
    "preference " VC_DASH " likes, dislikes, tastes",
    "directive " VC_DASH " an imperative rule (\"always X\", \"never Y\")",
    "commitment " VC_DASH " a future intent (\"will do X\")",
    "episode " VC_DASH " a notable event",
};
// Follows the five kTypes lines under the TYPE heading. The extraction version tells the model not
// to emit summaries, and the compaction version drops that clause.
constexpr std::string_view kSummaryType =
    "summary " VC_DASH " a derived synthesis; source must be derived or assistant; do not emit from turn extraction";
constexpr std::string_view kSummaryTypeCompaction =
    "summary " VC_DASH " a derived synthesis; source must be derived or assistant";

// One line per MemorySource value, in declaration order, then the downgrade rule.
constexpr std::string_view kSources[] = {
    "user " VC_DASH " stated explicitly by the user (in [user]: turns)",
    "user-inferred " VC_DASH " inferred from user signals",
    "assistant " VC_DASH " authored by the assistant; downgrade unless the user affirmed, quoted or used it",
    "external " VC_DASH " rare",
    "derived " VC_DASH " rare",
    "A fact whose substance stands only in [assistant]: turns, without user affirmation, gets source assistant.",
};

constexpr std::string_view kScopes = "work | personal | health | family | creative | finance | misc | unspecified";

constexpr std::string_view kEntities[] = {
    "Entity type " VC_IN " {person, project, tool, company, concept, place}",
    "Prefer specific names over generic ones (\"PostgreSQL\", not \"database\").",
    "Omit umbrella categories when a specific name is present.",
};

constexpr std::string_view kReasoning =
    "For a claim where the user expressed a decision with reasoning, put the why-clause in \"reasoning\".";

// Emitted only in the compaction prompt, as its own section before OUTPUT FORMAT.
constexpr std::string_view kFormatAgnostic[] = {
    "Bullet lists, numbered lists, section headers, code snippets and prose are all sources of memories.",
    "- Each list item is a candidate memory.",
    "- Section headers are type hints: Context " VC_ARROW " claim, Decisions " VC_ARROW " claim with reasoning, "
    "Learnings " VC_ARROW " directive, Open Questions " VC_ARROW " commitment.",
    "- Each distinct assertion in prose is a candidate memory.",
    "- Code snippets yield configuration choices, tool versions and architectural decisions.",
    "- Mixed formats: apply all of the above.",
    "- Do not skip content because it stands in a summary: the agent has already filtered it.",
};

// The JSON example is written line by line like the rest, so its lines also end in CR LF and its
// indentation spaces are part of the protocol text.
constexpr std::string_view kOutputFormat[] = {
    "{",
    "  \"topics\": [\"short topic phrase\"],",
    "  \"facts\": [",
    "    {",
    "      \"text\": \"...\",",
    "      \"type\": \"claim|preference|directive|commitment|episode\",",
    "      \"source\": \"user|user-inferred|assistant\",",
    "      \"scope\": \"work|personal|health|...\",",
    "      \"importance\": N,",
    "      \"confidence\": 0.9,",
    "      \"action\": \"ADD\",",
    "      \"reasoning\": \"optional: only for a claim that is a decision\",",
    "      \"entities\": [{\"name\": \"...\", \"type\": \"person|project|tool|company|concept|place\"}]",
    "    }",
    "  ]",
    "}",
};

constexpr std::string_view kNothing = "If nothing worth extracting: {\"topics\": [], \"facts\": []}";

// The type and source lines name the vocabularies in declaration order.
consteval bool lines_name(std::span<const std::string_view> lines, std::span<const std::string_view> names) {
  // For each name, checks that the line at the same index is longer than the name, starts with it
  // and has a space right after it. A line "user-inferred ..." would not match the name "user",
  // because the byte after the name is '-'. Lines past the last name, such as the downgrade rule
  // in kSources, are not checked.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view l = lines[i];
    if (l.size() <= names[i].size() || l.substr(0, names[i].size()) != names[i] || l[names[i].size()] != ' ') {
      return false;
    }
  }
  return true;
}
// The five type lines must name the first five type names in order, and the summary line must name
// the last one, so a reordered or renamed vocabulary fails the build.
static_assert(lines_name(kTypes, std::span(memory_types::kMemoryTypeNames).first(5)));
static_assert(lines_name(std::array{kSummaryType}, std::span(memory_types::kMemoryTypeNames).last(1)));
static_assert(lines_name(kSources, memory_types::kMemorySourceNames));

// Lines joined by a line ending, with no final line break.
class Text {
 public:
  // `eol_` is a view, so the separator passed in must outlive the builder; extraction_prompt
  // passes a string literal.
  explicit Text(std::string_view eol) : eol_(eol) { out_.reserve(8192); }
  void line(std::string_view l) {
    // The separator goes before every line but the first, so no final line break ever appears. A
    // blank() before any text adds nothing, since an empty line on an empty buffer leaves it
    // empty.
    if (!out_.empty()) out_ += eol_;
    out_ += l;
  }
  void lines(std::span<const std::string_view> ls) {
    for (std::string_view l : ls) line(l);
  }
  void blank() { line({}); }
  // A blank line, then the heading between two rules.
  void section(std::string_view heading) {
    // Example: section("ENTITIES") after a line L gives L, an empty line, the rule, ENTITIES and
    // the rule, each separated by the line ending.
    blank();
    line(kRule);
    line(heading);
    line(kRule);
  }
  // Moves the text out and leaves the builder in a moved-from state, so this is the last call.
  std::string take() { return std::move(out_); }

 private:
  std::string_view eol_;
  std::string out_;
};

// Appends the skeleton in a fixed order: the opening, Phase 1, Phase 2, the numbered rules, the
// rubric, the headed sections and the output format. Each `compaction ? a : b` picks a variant
// line, and the if blocks add or reshape whole parts.
std::string extraction_prompt(bool compaction) {
  Text t("\r\n");
  // Compaction splits the opening into three parts: the engine sentence with the compaction intro,
  // an empty line, then kTwoPhases alone. Extraction keeps both sentences on one line.
  if (compaction) {
    t.line(std::string(kEngine) + " " + std::string(kCompactionIntro));
    t.blank();
    t.line(kTwoPhases);
  } else {
    t.line(std::string(kEngine) + " " + std::string(kTwoPhases));
  }
  t.blank();
  t.lines(kPhase1);
  t.blank();
  t.line(compaction ? kPhase2CompactionHeading : kPhase2Heading);
  t.line(compaction ? kPhase2CompactionRule : kPhase2Rule);
  t.blank();
  t.lines(kRules12);
  t.line(compaction ? kRule3Compaction : kRule3);
  t.line(compaction ? kRule4Compaction : kRule4);
  t.lines(kRules56);
  t.blank();
  if (compaction) {
    t.lines(kRubricCompaction);
  } else {
    t.lines(kRubric);
  }
  t.section("TYPE (6 values)");
  t.lines(kTypes);
  t.line(compaction ? kSummaryTypeCompaction : kSummaryType);
  t.section("SOURCE (provenance, CRITICAL)");
  t.lines(kSources);
  t.section(compaction ? "SCOPE" : "SCOPE (life domain)");
  t.line(kScopes);
  t.section("ENTITIES");
  t.lines(kEntities);
  t.section("REASONING (only for claims that are decisions)");
  t.line(kReasoning);
  if (compaction) {
    t.section("FORMAT-AGNOSTIC PARSING (IMPORTANT)");
    t.lines(kFormatAgnostic);
  }
  t.section("OUTPUT FORMAT (no markdown, no code fences)");
  t.lines(kOutputFormat);
  t.blank();
  t.line(kNothing);
  return t.take();
}

// ---- the debrief prompt ---------------------------------------------------------

constexpr std::string_view kDebrief =
    "The conversation has just ended. The following facts were already extracted and stored during it:\n"
    "\n"
    "{already_stored_facts}\n"
    "\n"
    "Your task: capture what turn-by-turn extraction missed. Focus on:\n"
    "1. **Broader context** " VC_DASH " what the conversation was about overall and what tied it together\n"
    "2. **Outcomes and conclusions** " VC_DASH " what was decided, agreed or resolved\n"
    "3. **What was attempted** " VC_DASH " approaches tried, what worked, what did not, and why\n"
    "4. **Relationships** " VC_DASH " how the topics relate to each other or to earlier conversations\n"
    "5. **Open threads** " VC_DASH " what was left unfinished or needs follow-up\n"
    "\n"
    "Do not repeat facts that are already stored. Add only genuinely new information that gives a future "
    "conversation broader context.\n"
    "\n"
    "Return a JSON array (no markdown, no code fences):\n"
    "[{\"text\": \"...\", \"type\": \"summary|context\", \"importance\": N}]\n"
    "\n"
    "- Use type \"summary\" for conclusions, outcomes and the decisions taken in the conversation\n"
    "- Use type \"context\" for broader project context, open threads and what was tried\n"
    "- Importance 7-8 for most debrief items\n"
    "- At most 5 items\n"
    "- Each item 1-3 sentences, self-contained\n"
    "\n"
    "If the conversation was too short or trivial to warrant a debrief, return: []";

// ---- reading the answer ----------------------------------------------------------

// The importance of an element: an integer literal without sign below 6 drops the
// element (nullopt), one of 6 or more is capped at 10; anything else counts as 7.
std::optional<std::int64_t> importance_of(const json::Value* v) {
  // Examples: a missing key, the string "8" or a number such as 7.5 gives 7. A value of 3 gives
  // nullopt and drops the element, 8 stays 8, and 12 becomes 10.
  if (!v || !v->is_integer()) return kDefaultImportance;
  const auto u = v->as_u64();
  if (!u) return kDefaultImportance;  // a negative integer
  if (*u < static_cast<std::uint64_t>(kMinImportance)) return std::nullopt;
  return *u > static_cast<std::uint64_t>(kMaxImportance) ? kMaxImportance : static_cast<std::int64_t>(*u);
}

}  // namespace

std::vector<DebriefItem> read_debrief_items(std::string_view response) {
  std::vector<DebriefItem> items;
  // Fence stripping runs before parsing, so an answer wrapped in a markdown code block still
  // reads. A parse failure, or a top-level value that is not an array, returns the empty vector.
  auto answer = json::parse(llm_answer::strip_code_fence(response));
  if (!answer || !answer->is_array()) return items;
  for (const json::Value& e : *answer->as_array()) {
    // The limit counts kept items only. Skipped elements do not use up one of the five places, and
    // elements after the fifth kept one are not examined.
    if (items.size() == kMaxItems) break;
    if (!e.is_object()) continue;
    const json::Value* text_value = e.get("text");
    const auto raw = text_value ? text_value->as_str() : std::nullopt;
    if (!raw) continue;
    // Length is checked after trimming, so a text of fewer than five bytes still drops even when
    // padded with spaces.
    const std::string_view trimmed = text::trim(*raw);
    if (trimmed.size() < kMinTextBytes) continue;
    const auto importance = importance_of(e.get("importance"));
    // An importance below 6 drops the whole item, even when its text is good.
    if (!importance) continue;
    const json::Value* type_value = e.get("type");
    const auto type = type_value ? type_value->as_str() : std::nullopt;
    // The type is Summary only for the exact string "summary"; "context", any other string, a
    // non-string or a missing key all give Context. The text is cut to kMaxTextBytes after
    // trimming.
    items.push_back({std::string(text::truncate_bytes(trimmed, kMaxTextBytes)),
                     type == std::optional<std::string_view>(kDebriefTypeNames[0]) ? DebriefType::Summary : DebriefType::Context,
                     *importance});
  }
  return items;
}

// Describes the dict built by parse_debrief_response, keyed by kDebriefItemKeys in the same order:
// text as text, type as a vocabulary over kDebriefTypeNames, and importance as an i64 integer.
json::shape::Type debrief_item_shape(json::shape::Catalogue& c) {
  using json::shape::Type;
  Type type(Type::Kind::vocabulary);
  type.names = kDebriefTypeNames;
  return c.hand_record("DebriefItem", {{kDebriefItemKeys[0], Type(Type::Kind::text)},
                                       {kDebriefItemKeys[1], type},
                                       {kDebriefItemKeys[2], Type(Type::Kind::integer, "i64")}});
}

PyValue parse_debrief_response(std::string_view response) {
  PyList list;
  for (DebriefItem& item : read_debrief_items(response)) {
    PyDict d;
    d.reserve(3);
    d.emplace_back(kDebriefItemKeys[0], PyValue(std::move(item.text)));
    // The name is looked up by the enumeration's value, which relies on kDebriefTypeNames listing
    // the names in the enumeration's order.
    d.emplace_back(kDebriefItemKeys[1], PyValue(std::string(kDebriefTypeNames[static_cast<std::size_t>(item.type)])));
    d.emplace_back(kDebriefItemKeys[2], PyValue(item.importance));
    list.emplace_back(std::move(d));
  }
  return PyValue(std::move(list));
}

// Each call returns a fresh copy, with kStoredFactsPlaceholder still in it for the host to fill.
std::string get_debrief_system_prompt() { return std::string(kDebrief); }
std::string get_extraction_system_prompt() { return extraction_prompt(false); }
std::string get_compaction_system_prompt() { return extraction_prompt(true); }

}  // namespace vc::debrief

#undef VC_DASH
#undef VC_ARROW
#undef VC_IN
#undef VC_RULE9
