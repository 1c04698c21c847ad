/*
 * Converts between bytes and text in lowercase hex and in padded standard base64. Hex encoding
 * copies two characters per byte from the kHexPairs table, and hex decoding stops at the first odd
 * length or non-hex character. For that error, quoted_char renders the bad byte as an escaped,
 * quoted character. base64_decode accepts only the canonical form: padding must be present and
 * placed correctly, and the unused low bits of the last symbol must be zero. Each fault is
 * reported in the order a streaming decoder would meet it.
 */
#include "util/codec.hpp"

#include <array>
#include <cstring>

namespace vc::codec {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = '=';

// Maps every byte to its 6-bit value, or to kInvalid. '=' also maps to kInvalid, so padding has to
// be handled apart from the table.
constexpr std::array<std::uint8_t, 256> make_base64_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kBase64Alphabet[i])] = i;
  return t;
}
constexpr auto kBase64Table = make_base64_table();

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string invalid_symbol(std::size_t offset, std::uint8_t byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

// The two digits of every byte value, so each byte is one 2-byte copy.
constexpr std::array<char, 512> kHexPairs = [] {
  // Byte 0xAB fills positions 342 and 343 with 'a' and 'b'.
  std::array<char, 512> t{};
  for (std::size_t b = 0; b < 256; ++b) {
    t[2 * b] = kHexDigits[b >> 4];
    t[2 * b + 1] = kHexDigits[b & 0x0F];
  }
  return t;
}();

// out needs room for 2 * bytes.size() chars; no terminator is written.
void hex_encode_to(ByteView bytes, char* out) {
  for (std::uint8_t b : bytes) {
    std::memcpy(out, &kHexPairs[2 * std::size_t{b}], 2);
    out += 2;
  }
}

std::string hex_encode(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  hex_encode_to(bytes, out.data());
  return out;
}

// The byte as a character in quotes, escaped the way a debugger shows it.
static std::string quoted_char(std::uint8_t b) {
  std::string out = "'";
  auto hex_escape = [&out](unsigned v) {
    char buf[8];
    int n = 0;
    do {
      buf[n++] = kHexDigits[v & 0xF];
      v >>= 4;
    } while (v != 0);
    out += "\\u{";
    while (n > 0) out += buf[--n];
    out += '}';
  };
  switch (b) {
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\0': out += "\\0"; break;
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0) || b == 0xAD) {
        hex_escape(b);
      } else if (b < 0x80) {
        out += static_cast<char>(b);
      } else {  // a byte above 0x7F stands for the Latin-1 character of that value
        // The UTF-8 encoding of that Latin-1 code point: 0xE9 becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
  }
  out += '\'';
  return out;
}

Expected<Bytes, std::string> hex_decode(std::string_view text) {
  // Checked before any character is read, so "zzz" reports the odd length rather than the bad
  // digit.
  if (text.size() % 2 != 0) return Unexpected(std::string("Odd number of digits"));
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // When both digits of a pair are bad, the first one is reported: "zz" gives position 0.
      const std::size_t pos = hi < 0 ? 2 * i : 2 * i + 1;
      return Unexpected("Invalid character " + quoted_char(static_cast<std::uint8_t>(text[pos])) +
                             " at position " + std::to_string(pos));
    }
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

std::string base64_encode(ByteView bytes) {
  std::string out(base64_encoded_size(bytes.size()), '\0');
  char* o = out.data();
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // Three bytes become four symbols; the 24 bits are split from the top, 6 at a time.
  while (n >= 3) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    o[0] = kBase64Alphabet[v >> 18];
    o[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    o[2] = kBase64Alphabet[(v >> 6) & 0x3F];
    o[3] = kBase64Alphabet[v & 0x3F];
    o += 4;
    p += 3;
    n -= 3;
  }
  // One leftover byte fills two symbols, the second with 4 zero low bits, and two '=' complete the
  // quad.
  if (n == 1) {
    const std::uint32_t v = std::uint32_t{p[0]} << 16;
    o[0] = kBase64Alphabet[v >> 18];
    o[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    o[2] = '=';
    o[3] = '=';
  } else if (n == 2) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8);
    o[0] = kBase64Alphabet[v >> 18];
    o[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    o[2] = kBase64Alphabet[(v >> 6) & 0x3F];
    o[3] = '=';
  }
  return out;
}

// Canonical decoding. The faults are reported in the order a streaming decoder
// meets them: a stray trailing byte first, then the complete quads before the
// last one, then the last (possibly padded) quad.
Expected<Bytes, std::string> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;

  // A length one past a multiple of 4 can never decode. A bad last byte there is reported at
  // offset len - 1 before anything else; a valid one falls through to the length error.
  if (rem == 1) {
    const std::uint8_t last = in[len - 1];
    if (last != kPad && kBase64Table[last] == kInvalid) return Unexpected(invalid_symbol(len - 1, last));
  }
  // Every quad except the last one, which may carry padding.
  std::size_t body = len - rem;
  // When the length is a multiple of 4, the last whole quad is also moved to the tail, so its
  // padding is checked there. An input of 8 symbols leaves 4 in the body and 4 in the tail; 6
  // symbols leave 4 and 2.
  if (rem == 0 && body >= 4) body -= 4;

  Bytes out;
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t m = kBase64Table[in[i + k]];
      if (m == kInvalid) return Unexpected(invalid_symbol(i + k, in[i + k]));
      v = (v << 6) | m;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }

  // The tail: 0 to 4 bytes.
  std::size_t morsels = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  std::uint8_t m[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; body + k < len; ++k) {
    const std::uint8_t b = in[body + k];
    if (b == kPad) {
      // Padding in the first two tail positions can never be valid.
      if (k < 2) return Unexpected(invalid_symbol(body + k, b));
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // A symbol after padding reports the first '=' as the bad symbol, not the symbol that follows
    // it.
    if (padding > 0) return Unexpected(invalid_symbol(body + first_pad, kPad));
    last_symbol = b;
    const std::uint8_t v = kBase64Table[b];
    if (v == kInvalid) return Unexpected(invalid_symbol(body + k, b));
    m[morsels++] = v;
  }
  // Fewer than two symbols cannot carry a byte. With 5 symbols the message reads "Invalid input
  // length: 5"; empty input skips this and decodes to no bytes.
  if (len > 0 && morsels < 2) return Unexpected("Invalid input length: " + std::to_string(body + morsels));
  // Padding is mandatory: "AA" and "AA=" both fail here, while "AA==" passes.
  if ((padding + morsels) % 4 != 0) return Unexpected(std::string("Invalid padding"));

  // Two symbols give 1 byte, three give 2 and four give 3.
  const std::size_t tail_bytes = morsels * 6 / 8;
  const std::uint32_t v = (std::uint32_t{m[0]} << 26) | (std::uint32_t{m[1]} << 20) |
                          (std::uint32_t{m[2]} << 14) | (std::uint32_t{m[3]} << 8);
  // The mask keeps the bits below the decoded bytes, and these must be zero for the input to be
  // canonical. "AA==" passes, but "AB==" leaves 1 in them and fails.
  const std::uint32_t mask = tail_bytes == 0 ? ~0u : (~0u >> (tail_bytes * 8));
  if ((v & mask) != 0)
    return Unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                           std::to_string(body + morsels - 1) + ".");
  for (std::size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * k)));
  return out;
}

}  // namespace vc::codec
