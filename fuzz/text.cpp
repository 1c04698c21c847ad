// Text normalisation and the stemmer: normalising is idempotent where it must be, tokens are
// lower-case pieces of the lowered text, and the stemmer never grows a word.
#include "crypto.hpp"
#include "fuzz_common.hpp"
#include "stemmer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // Only well-formed UTF-8 is tested, because every property below is stated for text that starts
  // out valid; any other input is dropped rather than treated as a failure.
  if (!fuzz::valid_utf8(raw)) return 0;

  std::string nfc = text::nfc(raw);
  fuzz::require(fuzz::valid_utf8(nfc) && text::nfc(nfc) == nfc, "NFC is idempotent");
  std::string nfkd = text::nfkd(raw);
  fuzz::require(fuzz::valid_utf8(nfkd) && text::nfkd(nfkd) == nfkd, "NFKD is idempotent");
  fuzz::require(fuzz::valid_utf8(text::to_lower(raw)) && fuzz::valid_utf8(text::to_upper(raw)), "casing keeps UTF-8");
  std::string collapsed = text::collapse_white_space(raw);
  fuzz::require(text::collapse_white_space(collapsed) == collapsed, "collapsing white space is idempotent");
  // Half the byte count can land inside a multi-byte character, so the result must still be valid
  // UTF-8. For example, "é" is 2 bytes, and size / 2 = 1 cuts it in the middle.
  fuzz::require(fuzz::valid_utf8(text::truncate_bytes(raw, size / 2)), "truncation keeps whole characters");
  fuzz::require(fuzz::valid_utf8(text::truncate_chars(raw, size / 3)), "truncation keeps whole characters");

  std::string normalized = crypto::normalize_text(raw);
  fuzz::require(fuzz::valid_utf8(normalized), "normalised text is UTF-8");
  std::string lowered;
  for (std::string_view token : crypto::tokenize(raw, lowered)) {
    // The pointer comparisons require each token to lie inside the `lowered` buffer that tokenize
    // fills. A token that pointed into `raw` or into a copy would fail here, even with the same
    // bytes.
    fuzz::require(token.size() >= 2 && token.data() >= lowered.data() &&
                      token.data() + token.size() <= lowered.data() + lowered.size(),
                  "tokens are pieces of the lowered text");
    std::string stemmed = stemmer::stem(token);
    fuzz::require(stemmed.size() <= token.size(), "stemming never grows a token");
  }
  (void)crypto::generate_blind_indices(raw);

  // The stemmer on raw lower-case ASCII words.
  std::string word;
  // Each byte is mapped to a letter by its value mod 26, giving a lower-case ASCII word as long as
  // the input. For example, byte 255 gives 255 % 26 = 21, which is 'v'.
  for (char c : raw) word += static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  std::string copy = word;
  // stem_in_place rewrites the copy's buffer and returns the new length. Bytes past that length
  // are left over, so only the prefix copy.substr(0, len) is compared with stem.
  std::size_t len = stemmer::stem_in_place(copy.data(), copy.size());
  fuzz::require(len <= word.size() && stemmer::stem(word) == copy.substr(0, len), "both stemmer forms agree");
  return 0;
}
