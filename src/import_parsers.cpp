#include "import_parsers.hpp"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <stdexcept>

#include "util/text.hpp"
#include "util/time.hpp"

namespace vc::import_parsers {

namespace {

constexpr std::string_view kFormatJson = "gemini-my-activity-json";
constexpr std::string_view kFormatHtml = "gemini-takeout-html";
constexpr std::string_view kFormatSavedInfo = "gemini-saved-info-text";

constexpr std::string_view kJsonFault = "Failed to parse Gemini MyActivity JSON: ";
constexpr std::string_view kJsonUnrecognized =
    "Unrecognized Gemini JSON format. Expected a \"My Activity\" array of activity records (MyActivity.json).";
constexpr std::string_view kJsonEmpty = "No Gemini activity records found in the JSON file.";
constexpr std::string_view kHtmlEmpty = "No conversation entries found in the HTML file.";
constexpr std::string_view kSavedInfoEmpty = "No saved-info items found in the pasted text.";

constexpr std::size_t kChunkSize = 20;
// A record joins the session of the one before it when its time is less than this
// many seconds later (a pause of up to 1800 s).
constexpr std::int64_t kSessionBreak = 1801;
// Prompts and responses of at most this many characters count as empty.
constexpr std::size_t kMinTextChars = 2;
constexpr std::string_view kEntryStart = "<div class=\"outer-cell";

// One prompt found in the input.
struct ActivityRecord {
  std::string prompt;
  std::string response;
  std::optional<std::string> time_text;  // RFC 3339, +00:00
  std::int64_t sort_time = 0;            // Unix seconds; 0 without a time
};

// ---- patterns ------------------------------------------------------------------

// The patterns, compiled once per process. A pattern that does not compile is a
// bug in this file, not an input problem.
//
// They are written for ICU's matcher in equivalent forms: `[\s]` for `\s` and
// `\p{L}{3}\p{L}*` for `\p{L}{3,}`. ICU runs a loop over a set in one step, but
// keeps a backtracking frame per character for a loop over `\s`, a single
// character or a counted repeat, and gives up (stack overflow, which would read as
// no match) on runs of some 100,000 characters. For the same reason the runs of
// blank lines (`\n{3,}`) and the tags (`<[^>]+>`) are found by plain scans.
struct Patterns {
  std::unique_ptr<icu::RegexPattern> prompt_marker, date, leading_break, next_content_cell, line_break_tag,
      block_end_tag, rule_tag;

  Patterns()
      : prompt_marker(compile(R"(Prompted[\s])")),
        date(compile(R"((\d{1,2})[\s]+(\p{L}{3}\p{L}*)[\s]+(\d{4}),[\s]+(\d{2}):(\d{2}):(\d{2})[\s]+\p{L}\p{L}*)")),
        leading_break(compile(R"((?i)^[\s]*<br[\s]*/?>[\s]*)")),
        next_content_cell(compile(R"((?s)</div>[\s]*<div class="content-cell)")),
        line_break_tag(compile(R"((?i)<br[\s]*/?>)")),
        block_end_tag(compile(R"((?i)</(p|li|h[1-6])>)")),
        rule_tag(compile(R"((?i)<hr[\s]*/?>)")) {}

  static std::unique_ptr<icu::RegexPattern> compile(std::string_view source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<std::int32_t>(source.size()))), 0,
        where, status));
    if (U_FAILURE(status) || !p) throw std::logic_error("import pattern does not compile");
    return p;
  }
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Compiled when the library loads, before any thread can call: compiling runs
// ICU's own one-time set-up (its static sets, property data), and a fork while
// another thread was inside that would leave the child waiting on it forever.
[[maybe_unused]] const bool patterns_compiled_at_load = [] {
  try {
    return patterns().date != nullptr;
  } catch (...) {
    return false;  // the first parse tries again and reports it
  }
}();

// A matcher of one pattern over UTF-8 text; offsets are byte offsets into the text
// last searched, which must outlive the queries about its matches. A matching
// failure inside the engine (such as its backtracking limit) counts as no match.
class Matcher {
 public:
  explicit Matcher(const icu::RegexPattern& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    m_.reset(pattern.matcher(status));
    if (U_FAILURE(status) || !m_) throw std::logic_error("import matcher cannot be created");
  }

  // The first match in `text`.
  bool find(std::string_view text) {
    if (!reset(text)) return false;
    return next();
  }
  // The next match after the current one.
  bool next() {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m_->find(status);
    return found && U_SUCCESS(status);
  }
  // A match that starts at the start of `text`.
  bool looking_at(std::string_view text) {
    if (!reset(text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m_->lookingAt(status);
    return found && U_SUCCESS(status);
  }
  std::size_t start(int group = 0) const { return offset(m_->start64(group, status_)); }
  std::size_t end(int group = 0) const { return offset(m_->end64(group, status_)); }
  std::string_view group(int g) const { return text_.substr(start(g), end(g) - start(g)); }

  // Every match in `text` (non-overlapping, leftmost first) replaced by `with`.
  std::string replace_all(std::string_view text, std::string_view with) {
    if (!find(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t last = 0;
    do {
      out.append(text.substr(last, start() - last));
      out.append(with);
      last = end();
    } while (next());
    out.append(text.substr(last));
    return out;
  }

 private:
  bool reset(std::string_view text) {
    text_ = text;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) m_->reset(&ut);  // the matcher keeps its own shallow clone
    utext_close(&ut);
    return U_SUCCESS(status);
  }
  static std::size_t offset(std::int64_t native) { return native < 0 ? 0 : static_cast<std::size_t>(native); }

  std::unique_ptr<icu::RegexMatcher> m_;
  std::string_view text_;
  mutable UErrorCode status_ = U_ZERO_ERROR;
};

// ---- cleaned text of an HTML fragment ------------------------------------------

void replace_literal(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = s.find(from);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t last = 0;
  while (pos != std::string::npos) {
    out.append(s, last, pos - last);
    out.append(to);
    last = pos + from.size();
    pos = s.find(from, last);
  }
  out.append(s, last, std::string::npos);
  s = std::move(out);
}

// Every tag (`<`, one or more characters other than `>`, then `>`) removed, leftmost
// first. A scan rather than a pattern: a backtracking engine would also take
// quadratic time on a long text with a `<` and no `>` after it.
std::string remove_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t last = 0, pos = 0;
  while (true) {
    const std::size_t open = s.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = s.find('>', open + 1);
    if (close == std::string_view::npos) break;  // no later `<` has a `>` either
    if (close == open + 1) {                      // "<>" is not a tag
      pos = open + 1;
      continue;
    }
    out.append(s.substr(last, open - last));
    last = pos = close + 1;
  }
  out.append(s.substr(last));
  return out;
}

// Every run of three or more line feeds becomes two.
std::string collapse_blank_lines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\n') {
      out += s[i++];
      continue;
    }
    std::size_t run = 0;
    while (i < s.size() && s[i] == '\n') ++run, ++i;
    out.append(std::min<std::size_t>(run, 2), '\n');
  }
  return out;
}

// The matchers of one parse.
struct HtmlMatchers {
  Matcher prompt_marker{*patterns().prompt_marker};
  Matcher date{*patterns().date};
  Matcher leading_break{*patterns().leading_break};
  Matcher next_content_cell{*patterns().next_content_cell};
  Matcher line_break_tag{*patterns().line_break_tag};
  Matcher block_end_tag{*patterns().block_end_tag};
  Matcher rule_tag{*patterns().rule_tag};
};

std::string cleaned_text(std::string_view fragment, HtmlMatchers& m) {
  std::string s(fragment);
  if (s.find('&') != std::string::npos) {
    // One after the other: "&amp;lt;" ends as "<".
    replace_literal(s, "&#39;", "'");
    replace_literal(s, "&quot;", "\"");
    replace_literal(s, "&amp;", "&");
    replace_literal(s, "&lt;", "<");
    replace_literal(s, "&gt;", ">");
    replace_literal(s, "&nbsp;", " ");
  }
  if (s.find('<') != std::string::npos) {
    s = m.line_break_tag.replace_all(s, "\n");
    s = m.block_end_tag.replace_all(s, "\n");
    s = m.rule_tag.replace_all(s, "\n---\n");
    s = remove_tags(s);
  }
  if (s.find("\n\n\n") != std::string::npos) s = collapse_blank_lines(s);
  return std::string(text::trim(s));
}

// ---- dates of the HTML export --------------------------------------------------

// The value of a run of decimal digits (any script's).
std::optional<unsigned> digits_value(std::string_view s) {
  unsigned v = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::int32_t d = u_charDigitValue(static_cast<UChar32>(text::next_code_point(s, i)));
    if (d < 0) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(d);
  }
  return v;
}

// The month of a month name, by the first three characters of its lower-cased
// form, in the languages of the export. "jui" is French for both June (juin) and
// July (juillet): the fourth letter tells them apart.
std::optional<unsigned> month_of(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, unsigned>, 33> kMonths = {{
      {"jan", 1},  {"gen", 1},  {"feb", 2},  {"fev", 2},  {"fév", 2},  {"mar", 3},  {"mär", 3},
      {"apr", 4},  {"abr", 4},  {"avr", 4},  {"may", 5},  {"mai", 5},  {"mag", 5},  {"jun", 6},
      {"giu", 6},  {"jui", 6},  {"jul", 7},  {"lug", 7},  {"aug", 8},  {"ago", 8},  {"aou", 8},
      {"aoû", 8},  {"sep", 9},  {"set", 9},  {"oct", 10}, {"okt", 10}, {"ott", 10}, {"out", 10},
      {"nov", 11}, {"dec", 12}, {"dez", 12}, {"dic", 12}, {"déc", 12},
  }};
  const std::string lower = text::to_lower(name);
  const std::string_view prefix = text::truncate_chars(lower, 3);
  for (const auto& [p, month] : kMonths) {
    if (p != prefix) continue;
    if (p == "jui" && lower.size() > 3 && lower[3] == 'l') return 7u;
    return month;
  }
  return std::nullopt;
}

// The time of the date match: day, month name, year, hour, minute, second, taken
// as UTC. No time for an unknown month or an impossible date or time of day.
void set_html_time(const Matcher& date, ActivityRecord& record) {
  const auto day = digits_value(date.group(1));
  const auto month = month_of(date.group(2));
  const auto year = digits_value(date.group(3));
  const auto hour = digits_value(date.group(4));
  const auto minute = digits_value(date.group(5));
  const auto second = digits_value(date.group(6));
  if (!day || !month || !year || !hour || !minute || !second) return;
  const time::CivilDate civil{*year, *month, *day};
  if (!time::is_valid_date(civil) || *hour > 23 || *minute > 59 || *second > 59) return;
  const std::int64_t seconds =
      time::days_from_civil(civil) * 86400 + static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + *second);
  record.sort_time = seconds;
  record.time_text = time::format_rfc3339(time::Instant{seconds, 0}, time::Fraction::None, time::Offset::PlusZero);
}

bool has_text(std::string_view s) { return text::char_count(s) > kMinTextChars; }

// ---- chunks and turns (JSON and HTML) ------------------------------------------

std::string join_turn_text(const std::string& prompt, const std::string& response) {
  if (prompt.empty()) return response;
  if (response.empty()) return prompt;
  std::string out;
  out.reserve(prompt.size() + 1 + response.size());
  out += prompt;
  out += '\n';
  out += response;
  return out;
}

// Sorts the records by time, splits them into sessions at pauses of more than
// 1800 s, and cuts each session's messages into chunks of 20.
void build_sessions(std::vector<ActivityRecord>& records, ChatImportResult& out) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ActivityRecord& a, const ActivityRecord& b) { return a.sort_time < b.sort_time; });
  std::size_t first = 0;
  while (first < records.size()) {
    std::size_t last = first + 1;
    while (last < records.size() && records[last].sort_time - records[last - 1].sort_time < kSessionBreak) ++last;

    const std::size_t chunks_before = out.chunks.size();
    std::vector<ImportMessage> messages;
    for (std::size_t r = first; r < last; ++r) {
      ActivityRecord& record = records[r];
      const std::size_t p = messages.size();
      if (!record.prompt.empty()) messages.push_back({"user", record.prompt});
      if (!record.response.empty()) messages.push_back({"assistant", record.response});
      const std::size_t count = messages.size() - p;
      if (count == 0) continue;
      ImportTurn turn;
      turn.text = join_turn_text(record.prompt, record.response);
      turn.user_text = std::move(record.prompt);
      turn.assistant_text = std::move(record.response);
      if (record.time_text) {
        turn.ts_iso = record.time_text;
        turn.ts_unix = record.sort_time;
      }
      turn.chunk_index = chunks_before + p / kChunkSize;
      turn.chunk_msg_start = p % kChunkSize;
      turn.chunk_msg_end = std::min(p % kChunkSize + count, kChunkSize);
      out.turns.push_back(std::move(turn));
    }

    const std::size_t n = (messages.size() + kChunkSize - 1) / kChunkSize;
    for (std::size_t k = 0; k < n; ++k) {
      ImportChunk chunk;
      chunk.title = n == 1 ? std::string("Gemini session")
                           : "Gemini session (part " + std::to_string(k + 1) + "/" + std::to_string(n) + ")";
      const auto from = messages.begin() + static_cast<std::ptrdiff_t>(k * kChunkSize);
      const auto to = messages.begin() + static_cast<std::ptrdiff_t>(std::min((k + 1) * kChunkSize, messages.size()));
      chunk.messages.assign(std::make_move_iterator(from), std::make_move_iterator(to));
      chunk.timestamp = records[first].time_text;
      out.chunks.push_back(std::move(chunk));
    }
    out.total_messages += messages.size();
    first = last;
  }
}

// ---- the JSON export -------------------------------------------------------------

std::string_view trimmed_string(const json::Value& object, std::string_view key) {
  const json::Value* v = object.get(key);
  if (v == nullptr) return {};
  const auto s = v->as_str();
  return s ? text::trim(*s) : std::string_view();
}

// The record of one activity object, or nullopt when it is dropped (`skipped`
// counts the ones of another product).
std::optional<ActivityRecord> read_activity(const json::Value& item, ChatImportResult& out) {
  const std::string_view header = trimmed_string(item, "header");
  if (!header.empty() && text::to_lower(header).find("gemini") == std::string::npos) {
    ++out.skipped;
    return std::nullopt;
  }

  ActivityRecord record;
  std::string_view prompt = trimmed_string(item, "title");
  constexpr std::string_view kPrompted = "Prompted";
  if (prompt.size() > kPrompted.size() && prompt.starts_with(kPrompted)) {
    std::size_t i = kPrompted.size();
    if (text::is_white_space(text::next_code_point(prompt, i))) prompt = text::trim_start(prompt.substr(kPrompted.size()));
  }
  record.prompt.assign(prompt);

  if (const json::Value* subtitles = item.get("subtitles"); subtitles != nullptr && subtitles->is_array()) {
    std::string joined;
    for (const json::Value& subtitle : *subtitles->as_array()) {
      const std::string_view name = trimmed_string(subtitle, "name");
      if (name.empty()) continue;
      if (!joined.empty()) joined += ' ';
      joined.append(name);
    }
    record.response.assign(text::trim(joined));
  }
  if (record.response.empty()) record.response.assign(trimmed_string(item, "description"));

  if (!has_text(record.prompt) && !has_text(record.response)) return std::nullopt;

  if (const json::Value* t = item.get("time"); t != nullptr && t->is_string()) {
    if (const auto instant = time::parse_rfc3339(text::trim(*t->as_str()))) {
      record.sort_time = instant->seconds;
      record.time_text = time::format_rfc3339(*instant, time::Fraction::Shortest, time::Offset::PlusZero);
    }
  }
  return record;
}

void parse_activity_json(std::string_view s, ChatImportResult& out) {
  out.format = kFormatJson;
  const auto value = json::parse(s);
  if (!value) {
    out.errors.push_back(std::string(kJsonFault) + value.error().to_string());
    return;
  }
  std::span<const json::Value> items;
  if (const json::Array* a = value->as_array()) {
    items = *a;
  } else if (const json::Value* inner = value->get("items"); inner != nullptr && inner->is_array()) {
    items = *inner->as_array();
  } else if (value->get("title") != nullptr) {
    items = std::span<const json::Value>(&*value, 1);
  } else {
    out.errors.emplace_back(kJsonUnrecognized);
    return;
  }
  out.records_count = items.size();

  std::vector<ActivityRecord> records;
  for (const json::Value& item : items) {
    if (!item.is_object()) continue;
    if (auto record = read_activity(item, out)) records.push_back(std::move(*record));
  }
  if (records.empty()) {
    out.warnings.emplace_back(kJsonEmpty);
    return;
  }
  build_sessions(records, out);
}

// ---- the Takeout HTML export -------------------------------------------------------

void parse_takeout_html(std::string_view input, ChatImportResult& out) {
  out.format = kFormatHtml;
  std::vector<std::size_t> starts;
  for (std::size_t pos = input.find(kEntryStart); pos != std::string_view::npos;
       pos = input.find(kEntryStart, pos + kEntryStart.size())) {
    starts.push_back(pos);
  }
  out.records_count = starts.size();

  HtmlMatchers m;
  std::vector<ActivityRecord> records;
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const std::size_t block_end = b + 1 < starts.size() ? starts[b + 1] : input.size();
    const std::string_view block = input.substr(starts[b], block_end - starts[b]);
    if (!m.prompt_marker.find(block)) continue;
    const std::string_view rest = block.substr(m.prompt_marker.end());

    ActivityRecord record;
    if (!m.date.find(rest)) {
      record.prompt = cleaned_text(rest, m);
      if (has_text(record.prompt)) records.push_back(std::move(record));
      continue;
    }
    record.prompt = cleaned_text(rest.substr(0, m.date.start()), m);
    std::string_view response = rest.substr(m.date.end());
    set_html_time(m.date, record);
    if (m.leading_break.looking_at(response)) response.remove_prefix(m.leading_break.end());
    if (m.next_content_cell.find(response)) response = response.substr(0, m.next_content_cell.start());
    record.response = cleaned_text(response, m);
    if (has_text(record.prompt) || has_text(record.response)) records.push_back(std::move(record));
  }
  if (records.empty()) {
    out.warnings.emplace_back(kHtmlEmpty);
    return;
  }
  build_sessions(records, out);
}

// ---- pasted saved-info text ------------------------------------------------------

bool is_saved_info_header(std::string_view line) {
  while (!line.empty() && line.back() == ':') line.remove_suffix(1);
  const std::string lower = text::to_lower(text::trim(line));
  return lower == "saved info" || lower == "personal context" || lower == "gemini saved info" ||
         lower == "things gemini knows";
}

// Whether s[i] starts a White_Space character.
bool white_space_at(std::string_view s, std::size_t i) {
  return i < s.size() && text::is_white_space(text::next_code_point(s, i));
}

// The item of a trimmed line: without a leading "-", "*" or "•" bullet or a "1)" /
// "1." number when whitespace follows it.
std::string_view without_bullet(std::string_view line) {
  for (const std::string_view bullet : {std::string_view("-"), std::string_view("*"), std::string_view("•")}) {
    if (line.starts_with(bullet) && white_space_at(line, bullet.size())) return text::trim_start(line.substr(bullet.size()));
  }
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits > 0 && digits < line.size() && (line[digits] == ')' || line[digits] == '.') &&
      white_space_at(line, digits + 1)) {
    return text::trim_start(line.substr(digits + 1));
  }
  return line;
}

void parse_saved_info(std::string_view input, ChatImportResult& out) {
  out.format = kFormatSavedInfo;
  std::vector<std::string_view> items;
  std::size_t pos = 0;
  while (pos <= input.size()) {
    std::size_t eol = input.find('\n', pos);
    if (eol == std::string_view::npos) eol = input.size();
    const std::string_view line = text::trim(input.substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty()) continue;
    ++out.records_count;
    if (is_saved_info_header(line)) continue;
    const std::string_view item = without_bullet(line);
    if (text::char_count(item) < 3) continue;
    items.push_back(item);
  }
  if (items.empty()) {
    out.warnings.emplace_back(kSavedInfoEmpty);
    return;
  }
  for (std::size_t first = 0; first < items.size(); first += kChunkSize) {
    const std::size_t last = std::min(first + kChunkSize, items.size());
    ImportChunk chunk;
    chunk.title = "Gemini saved info (" + std::to_string(first + 1) + "-" + std::to_string(last) + ")";
    for (std::size_t i = first; i < last; ++i) chunk.messages.push_back({"user", std::string(items[i])});
    out.chunks.push_back(std::move(chunk));
  }
  out.total_messages = items.size();
}

}  // namespace

ChatImportResult parse_gemini_result(std::string_view input) {
  ChatImportResult out;
  const std::string_view s = text::trim_start(input);
  if (!s.empty() && (s.front() == '[' || s.front() == '{')) {
    parse_activity_json(s, out);
  } else if (input.find("outer-cell") != std::string_view::npos) {
    parse_takeout_html(input, out);
  } else {
    parse_saved_info(input, out);
  }
  return out;
}

std::string parse_gemini(std::string_view input) { return json::write(parse_gemini_result(input)); }

}  // namespace vc::import_parsers
