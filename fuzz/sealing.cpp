// Sealed blobs: opening and decrypting any text under any key fails cleanly or yields text;
// a sealed plaintext opens to itself, and a flipped byte makes it fail.
#include "crypto.hpp"
#include "fuzz_common.hpp"
#include "util/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vc;
  FuzzedDataProvider in(data, size);
  auto key_bytes = in.ConsumeBytes<std::uint8_t>(32);
  key_bytes.resize(32);
  Key32 key{key_bytes.data()};
  bool flip = in.ConsumeBool();
  std::string rest = in.ConsumeRemainingBytesAsString();

  if (fuzz::valid_utf8(rest)) {
    if (auto o = crypto::open(rest, key)) fuzz::require(fuzz::valid_utf8(*o), "an opened blob is text");
    if (auto d = crypto::decrypt(rest, key)) fuzz::require(fuzz::valid_utf8(*d), "a decrypted blob is text");
    auto sealed = crypto::encrypt(rest, key);
    fuzz::require(sealed.has_value(), "text always seals");
    auto opened = crypto::decrypt(*sealed, key);
    fuzz::require(opened && *opened == rest, "a sealed text opens to itself");
    if (flip && !rest.empty()) {
      auto blob = codec::base64_decode(*sealed);
      fuzz::require(blob.has_value(), "a sealed text is base64");
      (*blob)[blob->size() - 1] ^= 1;
      fuzz::require(!crypto::decrypt(codec::base64_encode(*blob), key), "a changed ciphertext does not open");
    }
  }
  auto blob = crypto::seal_blob(as_bytes(rest), key);
  fuzz::require(blob && blob->size() == rest.size() + crypto::kSealOverhead, "a sealed blob is 40 bytes longer");
  // Any bytes seal; they open again exactly when they are text.
  auto opened = crypto::open(codec::base64_encode(*blob), key);
  fuzz::require(opened.has_value() == fuzz::valid_utf8(rest) && (!opened || *opened == rest),
                "a sealed blob opens to its input when that is text");
  return 0;
}
