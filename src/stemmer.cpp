#include "stemmer.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace vc::stemmer {

namespace {

struct Rule {
  std::string_view suffix;
  std::string_view replacement;
};

// Steps 2 and 3: the first suffix the word ends with is selected; it is
// replaced when the part before it has m > 0.
constexpr Rule kStep2[] = {
    {"ational", "ate"}, {"tional", "tion"}, {"enci", "ence"},   {"anci", "ance"},   {"izer", "ize"},
    {"abli", "able"},   {"alli", "al"},     {"entli", "ent"},   {"eli", "e"},       {"ousli", "ous"},
    {"ization", "ize"}, {"ation", "ate"},   {"ator", "ate"},    {"alism", "al"},    {"iveness", "ive"},
    {"fulness", "ful"}, {"ousness", "ous"}, {"aliti", "al"},    {"iviti", "ive"},   {"biliti", "ble"},
};
constexpr Rule kStep3[] = {
    {"icate", "ic"}, {"ative", ""}, {"alize", "al"}, {"iciti", "ic"}, {"ical", "ic"}, {"ful", ""}, {"ness", ""},
};
// Step 4: the first suffix the word ends with is selected; it is removed when
// the part before it has m > 1 ("ion" also wants that part to end in s or t).
constexpr Rule kStep4[] = {
    {"al", ""},  {"ance", ""}, {"ence", ""}, {"er", ""},  {"ic", ""},  {"able", ""}, {"ible", ""},
    {"ant", ""}, {"ement", ""}, {"ment", ""}, {"ent", ""}, {"ion", ""}, {"ou", ""},   {"ism", ""},
    {"ate", ""}, {"iti", ""},  {"ous", ""},  {"ive", ""}, {"ize", ""},
};

// A step's rules grouped by the suffix's last letter, each group in table
// order: only a rule whose last letter matches the word's can match, and the
// first match within that group is the first match in the whole table.
template <std::size_t N>
struct RulesByLastLetter {
  std::array<std::uint8_t, 27> start{};  // group of letter c: order[start[c], start[c + 1])
  std::array<std::uint8_t, N> order{};
};

template <std::size_t N>
constexpr RulesByLastLetter<N> group_by_last_letter(const Rule (&rules)[N]) {
  RulesByLastLetter<N> g;
  std::array<std::uint8_t, 27> count{};
  for (const Rule& r : rules) ++count[static_cast<std::size_t>(r.suffix.back() - 'a') + 1];
  for (std::size_t c = 1; c < 27; ++c) g.start[c] = static_cast<std::uint8_t>(g.start[c - 1] + count[c]);
  std::array<std::uint8_t, 27> fill = g.start;
  for (std::size_t i = 0; i < N; ++i) g.order[fill[static_cast<std::size_t>(rules[i].suffix.back() - 'a')]++] =
      static_cast<std::uint8_t>(i);
  return g;
}

constexpr auto kStep2Groups = group_by_last_letter(kStep2);
constexpr auto kStep3Groups = group_by_last_letter(kStep3);
constexpr auto kStep4Groups = group_by_last_letter(kStep4);

constexpr bool is_vowel_letter(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// A word being stemmed: w[0, k) of a buffer that never needs to grow (every
// rule leaves the word no longer than it found it, counting step 1b's "e"
// against the "ed"/"ing" it follows).
class Word {
 public:
  Word(char* w, std::size_t k) : w_(w), k_(k) {}
  std::size_t size() const { return k_; }

  // Porter's consonant: not a, e, i, o, u, and not a y that follows a
  // consonant. Along a run of y's the answer alternates, so it is read off the
  // letter before the run without recursion (a token may be long).
  bool consonant(std::size_t i) const {
    std::size_t j = i;
    while (j > 0 && w_[j] == 'y') --j;
    const bool base = w_[j] == 'y' ? true : !is_vowel_letter(w_[j]);
    return (i - j) % 2 == 0 ? base : !base;
  }

  // m of w[0, n): the number of vowel-to-consonant transitions, in one pass.
  std::size_t measure(std::size_t n) const {
    std::size_t m = 0;
    bool prev_consonant = true;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = w_[i];
      const bool cons = is_vowel_letter(c) ? false : (c == 'y' ? (i == 0 || !prev_consonant) : true);
      if (cons && !prev_consonant) ++m;
      prev_consonant = cons;
    }
    return m;
  }

  bool has_vowel(std::size_t n) const {
    bool prev_consonant = true;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = w_[i];
      const bool cons = is_vowel_letter(c) ? false : (c == 'y' ? (i == 0 || !prev_consonant) : true);
      if (!cons) return true;
      prev_consonant = cons;
    }
    return false;
  }

  // w[0, n) ends with two equal consonants.
  bool double_consonant(std::size_t n) const { return n >= 2 && w_[n - 1] == w_[n - 2] && consonant(n - 1); }

  // w[0, n) ends consonant-vowel-consonant, the last not w, x or y.
  bool cvc(std::size_t n) const {
    if (n < 3 || !consonant(n - 1) || consonant(n - 2) || !consonant(n - 3)) return false;
    const char c = w_[n - 1];
    return c != 'w' && c != 'x' && c != 'y';
  }

  bool ends(std::string_view s) const {
    // Compared from the last letter backwards: most candidates fail at once.
    if (k_ < s.size()) return false;
    const char* p = w_ + k_;
    for (std::size_t i = s.size(); i > 0; --i)
      if (*--p != s[i - 1]) return false;
    return true;
  }
  char last() const { return w_[k_ - 1]; }
  char at(std::size_t i) const { return w_[i]; }
  // The length of the part before a suffix of `n` letters.
  std::size_t before(std::size_t n) const { return k_ - n; }

  void truncate(std::size_t n) { k_ = n; }
  void replace_suffix(std::size_t suffix_len, std::string_view replacement) {
    const std::size_t at = k_ - suffix_len;
    std::memcpy(w_ + at, replacement.data(), replacement.size());
    k_ = at + replacement.size();
  }
  void append(char c) { w_[k_++] = c; }

 private:
  char* w_;
  std::size_t k_;
};

void step1a(Word& w) {
  if (w.ends("sses"))
    w.replace_suffix(4, "ss");
  else if (w.ends("ies"))
    w.replace_suffix(3, "i");
  else if (w.ends("ss"))
    return;
  else if (w.ends("s"))
    w.truncate(w.size() - 1);
}

void step1b(Word& w) {
  if (w.ends("eed")) {
    if (w.measure(w.before(3)) > 0) w.truncate(w.size() - 1);
    return;
  }
  if (w.ends("ed") && w.has_vowel(w.before(2))) {
    w.truncate(w.before(2));
  } else if (w.ends("ing") && w.size() > 3 && w.has_vowel(w.before(3))) {
    w.truncate(w.before(3));
  } else {
    return;
  }
  if (w.ends("at") || w.ends("bl") || w.ends("iz")) {
    w.append('e');
  } else if (w.double_consonant(w.size())) {
    const char c = w.last();
    if (c != 'l' && c != 's' && c != 'z') w.truncate(w.size() - 1);
  } else if (w.measure(w.size()) == 1 && w.cvc(w.size())) {
    w.append('e');
  }
}

void step1c(Word& w) {
  if (w.ends("y") && w.has_vowel(w.before(1))) w.replace_suffix(1, "i");
}

// The first rule of `rules` whose suffix ends the word, or nullptr.
template <std::size_t N>
const Rule* first_match(const Word& w, const Rule (&rules)[N], const RulesByLastLetter<N>& groups) {
  const auto c = static_cast<std::size_t>(w.last() - 'a');
  for (std::size_t i = groups.start[c]; i < groups.start[c + 1]; ++i)
    if (w.ends(rules[groups.order[i]].suffix)) return &rules[groups.order[i]];
  return nullptr;
}

// Steps 2 and 3.
template <std::size_t N>
void replace_first(Word& w, const Rule (&rules)[N], const RulesByLastLetter<N>& groups) {
  const Rule* r = first_match(w, rules, groups);
  if (r && w.measure(w.before(r->suffix.size())) > 0) w.replace_suffix(r->suffix.size(), r->replacement);
}

void step4(Word& w) {
  const Rule* r = first_match(w, kStep4, kStep4Groups);
  if (!r) return;
  const std::size_t n = w.before(r->suffix.size());
  bool remove = w.measure(n) > 1;
  if (remove && r->suffix == "ion") remove = w.at(n - 1) == 's' || w.at(n - 1) == 't';
  if (remove) w.truncate(n);
}

void step5(Word& w) {
  if (w.ends("e")) {
    const std::size_t n = w.before(1);
    const std::size_t m = w.measure(n);
    if (m > 1 || (m == 1 && !w.cvc(n))) w.truncate(n);
  }
  if (w.ends("ll") && w.measure(w.size()) > 1) w.truncate(w.size() - 1);
}

}  // namespace

std::size_t stem_in_place(char* word, std::size_t len) {
  if (len < 3) return len;
  for (std::size_t i = 0; i < len; ++i)
    if (word[i] < 'a' || word[i] > 'z') return len;
  Word w(word, len);
  step1a(w);
  step1b(w);
  step1c(w);
  replace_first(w, kStep2, kStep2Groups);
  replace_first(w, kStep3, kStep3Groups);
  step4(w);
  step5(w);
  return w.size();
}

std::string stem(std::string_view token) {
  std::string out(token);
  out.resize(stem_in_place(out.data(), out.size()));
  return out;
}

}  // namespace vc::stemmer
