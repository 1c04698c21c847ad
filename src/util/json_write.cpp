// The JSON writer: compact or two-space pretty layout, strings escaped minimally.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "util/json.hpp"

namespace vc::json {
namespace {

// The escape letter of each byte: 0 for none, 'u' for \u00XX.
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (std::size_t c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

}  // namespace

void Writer::separate() {
  // A value right after its key shares that line and takes no comma, since key() already
  // separated.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Top-level values get no separator at all.
  if (depth_ == 0) return;
  if (pretty_) {
    // Pretty layout puts each element on its own line, the first without a comma; compact layout
    // writes only the commas.
    out_ += first_ ? "\n" : ",\n";
    indent();
  } else if (!first_) {
    out_ += ',';
  }
  first_ = false;
}

void Writer::indent() { out_.append(std::size_t{2} * depth_, ' '); }

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void Writer::put_i64(std::int64_t i) {
  separate();
  // 24 bytes hold the longest 64-bit text: 20 digits, or a sign and 19 digits.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

void Writer::put_u64(std::uint64_t u) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
}

void Writer::put_f64(double d) {
  separate();
  // JSON has no infinity or NaN, so these are written as null.
  if (!std::isfinite(d)) {
    out_ += "null";
    return;
  }
  char buf[number_detail::kJsonNumberMax];
  out_.append(buf, number_detail::write_double(buf, d));
}

void Writer::put_f32(float f) {
  separate();
  if (!std::isfinite(f)) {
    out_ += "null";
    return;
  }
  char buf[number_detail::kJsonNumberMax];
  out_.append(buf, number_detail::write_float(buf, f));
}

void Writer::quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  const char* run = s.data();
  const char* const end = s.data() + s.size();
  // Unescaped bytes are copied in runs, flushed only when an escaped byte or the end is reached.
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const char e = kEscape[c];
    if (!e) continue;
    out_.append(run, p);
    if (e == 'u') {
      const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out_.append(seq, 6);
    } else {
      const char seq[2] = {'\\', e};
      out_.append(seq, 2);
    }
    run = p + 1;
  }
  out_.append(run, end);
  out_ += '"';
}

void Writer::string(std::string_view s) {
  separate();
  quoted(s);
}

void Writer::key(std::string_view k) {
  separate();
  quoted(k);
  out_ += pretty_ ? ": " : ":";
  // Makes the next value's separate() skip its comma and newline.
  after_key_ = true;
}

namespace {

// The decimal text of every byte value: up to three digits, then the digit count.
constexpr std::array<std::array<char, 4>, 256> make_byte_digits() {
  std::array<std::array<char, 4>, 256> t{};
  for (unsigned v = 0; v < 256; ++v) {
    auto& e = t[v];
    if (v >= 100) {
      // For 205 the entry is '2','0','5',3 and for 7 it is '7',0,0,1; the count says how many of
      // the three copied characters to keep.
      e = {static_cast<char>('0' + v / 100), static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10), 3};
    } else if (v >= 10) {
      e = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), 0, 2};
    } else {
      e = {static_cast<char>('0' + v), 0, 0, 1};
    }
  }
  return t;
}
constexpr auto kByteDigits = make_byte_digits();

}  // namespace

void Writer::byte_array(std::span<const std::uint8_t> bytes) {
  // Pretty layout takes the normal array path so each byte gets its own line.
  if (pretty_) {
    begin_array();
    for (std::uint8_t b : bytes) put_u64(b);
    end_array();
    return;
  }
  separate();
  // At most "255," per byte, then the brackets: write in place, then trim.
  const std::size_t start = out_.size();
  // Worst case is four characters per byte plus both brackets; for bytes 7 and 255 this reserves
  // 10 and the trim below leaves [7,255], 7 characters.
  out_.resize(start + 4 * bytes.size() + 2);
  char* p = out_.data() + start;
  *p++ = '[';
  for (std::uint8_t b : bytes) {
    const auto& d = kByteDigits[b];
    // Always copies three characters; the unused ones are overwritten by the comma or the next
    // byte, and the four-per-byte room covers the last byte.
    std::memcpy(p, d.data(), 3);
    p += d[3];
    *p++ = ',';
  }
  if (!bytes.empty()) --p;  // the last comma
  *p++ = ']';
  out_.resize(static_cast<std::size_t>(p - out_.data()));
}

void Writer::begin_array() {
  separate();
  out_ += '[';
  ++depth_;
  // The next element is the first of this container, so it gets no comma.
  first_ = true;
}

void Writer::end_array() {
  --depth_;
  // depth_ drops first so the closing bracket lines up with the line that opened it; an empty
  // array stays [] on one line.
  if (pretty_ && !first_) {
    out_ += '\n';
    indent();
  }
  out_ += ']';
  // The closed array counts as a written element of its parent.
  first_ = false;
}

void Writer::begin_object() {
  separate();
  out_ += '{';
  ++depth_;
  first_ = true;
}

void Writer::end_object() {
  --depth_;
  if (pretty_ && !first_) {
    out_ += '\n';
    indent();
  }
  out_ += '}';
  first_ = false;
}

void Writer::tree(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: null(); return;
    case Value::Kind::boolean: boolean(*v.as_bool()); return;
    case Value::Kind::integer: put_i64(*v.as_i64()); return;
    case Value::Kind::unsigned_integer: put_u64(*v.as_u64()); return;
    case Value::Kind::floating: put_f64(*v.as_f64()); return;
    case Value::Kind::string: string(*v.as_str()); return;
    case Value::Kind::array:
      begin_array();
      for (const Value& e : *v.as_array()) tree(e);
      end_array();
      return;
    case Value::Kind::object: break;
  }
  // Objects are written as a sorted map: by key, bytewise, the last of repeated keys kept.
  const Object& obj = *v.as_object();
  begin_object();
  // adjacent_find with !(a < b) finds the first pair not strictly ascending, so in_order means
  // sorted with no repeated keys, written without a copy.
  const bool in_order = std::adjacent_find(obj.begin(), obj.end(), [](const Member& a, const Member& b) {
                          return !(a.key < b.key);
                        }) == obj.end();
  if (in_order) {
    for (const Member& m : obj) {
      key(m.key);
      tree(m.value);
    }
  } else {
    std::vector<const Member*> order;
    order.reserve(obj.size());
    for (const Member& m : obj) order.push_back(&m);
    // stable_sort keeps repeated keys in their original order, so skipping each member whose
    // successor has the same key keeps the last; keys b, a, b write a, then the second b.
    std::stable_sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
      key(order[i]->key);
      tree(order[i]->value);
    }
  }
  end_object();
}

}  // namespace vc::json
