/*
 * Derives, parses and validates the bundle JSON. derive_bundle_from_mnemonic writes the text by
 * hand from one checked seed. parse_bundle_v1 and validate_bundle_v1 both go through read_bundle,
 * which reads BundleWire through the json::Record and json::Custom specialisations below. Those
 * readers refuse unknown members and apply check_key_hex to each key field. read_bundle then
 * checks, in order, the version, the schema, the signing key against its address, the address
 * forms and checksums, the slug and the session-key grant. Key text stays in wiping KeyText from
 * the wire record to key_bytes, which hands out SecretBytes.
 */
#include "bundle.hpp"

#include <cryptopp/misc.h>

#include <array>
#include <optional>
#include <span>
#include <string>

#include "crypto.hpp"
#include "owner_account.hpp"
#include "util/codec.hpp"
#include "util/json.hpp"
#include "util/json_shape.hpp"
#include "util/time.hpp"

namespace vc::bundle {

namespace {

// read_bundle requires both the version and the schema text to match exactly.
// derive_bundle_from_mnemonic writes these same two constants, so its output always passes these
// checks.
constexpr std::uint32_t kVersion = 2;
constexpr std::string_view kSchema = "derived-bundle-v1";
constexpr std::string_view kOwnerEoa = "owner-eoa";
constexpr std::string_view kSessionKey = "session-key";
// The order matters. read_tag returns an index into this array, Custom<SigningWire>::read maps the
// index back to a kind, and shape lists the variant records in the same order.
constexpr std::array<std::string_view, 2> kSigningKinds = {kOwnerEoa, kSessionKey};

// Key fields: exactly 64 lowercase hex digits, no prefix.
std::optional<std::string> check_key_hex(const SecretString& s) {
  std::size_t chars = 0;
  // Characters are counted by UTF-8 lead bytes so the length message reports characters, not
  // bytes. For example, 63 ASCII digits plus one 2-byte character count as 64 characters but 65
  // bytes. That input passes this count and is then refused by the size check with the hex
  // message.
  for (char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // UTF-8 lead bytes
  if (chars != 64) return "expected exactly 64 lowercase hex chars, got " + std::to_string(chars) + " chars";
  if (s.size() != 64) return std::string("key material must be lowercase hex with no 0x prefix");
  // Only '0'-'9' and 'a'-'f' are accepted, so upper-case hex and a "0x" prefix both fail. The
  // prefix cannot fit anyway, because 64 characters are required.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return std::string("key material must be lowercase hex with no 0x prefix");
  return std::nullopt;
}

// Key material on the wire: a wiping string, so a record that holds a key wipes it
// when it goes, copies and moves included. A key is 64 characters, past the string's
// inline buffer, so it always lives in memory the allocator wipes on release.
using KeyText = SecretString;

// Holds the four vault keys. Each is checked by check_key_hex while it is read, so key_bytes can
// decode it without a further check.
struct VaultWire {
  KeyText encryption_key, dedup_key, auth_key, lsh_seed;
};

struct OwnerEoaWire {
  KeyText private_key;
  std::string address;
};

struct SessionKeyWire {
  KeyText private_key;
  std::string address;
  json::Value grant;
};

// The tagged union SigningMaterial: "kind" selects the variant.
struct SigningWire {
  // On read this is set from kSigningKinds, so it is always "owner-eoa" or "session-key".
  std::string kind;
  KeyText private_key;
  std::string address;
  // Only the session-key branch of Custom::read assigns this, and it always does, because
  // SessionKeyWire::grant is a plain value. read_bundle relies on that when it dereferences the
  // grant for that kind.
  std::optional<json::Value> grant;  // session-key only
};

struct AccountWire {
  std::string smart_account;
  std::uint64_t chain_id = 0;
};

struct BundleWire {
  std::uint32_t version = 0;
  std::string schema;
  VaultWire vault;
  SigningWire signing;
  AccountWire account;
  std::string provisioned_at;
  std::string provisioned_by;
};

}  // namespace

}  // namespace vc::bundle

namespace vc::json {

template <>
struct Record<bundle::VaultWire> {
  using T = bundle::VaultWire;
  static constexpr std::string_view name = "VaultKeys";
  static constexpr auto fields = std::make_tuple(field("encryption_key", &T::encryption_key).validate(bundle::check_key_hex),
                                                 field("dedup_key", &T::dedup_key).validate(bundle::check_key_hex),
                                                 field("auth_key", &T::auth_key).validate(bundle::check_key_hex),
                                                 field("lsh_seed", &T::lsh_seed).validate(bundle::check_key_hex));
  static constexpr bool deny_unknown = true;
};

template <>
struct Record<bundle::OwnerEoaWire> {
  using T = bundle::OwnerEoaWire;
  static constexpr std::string_view name = "OwnerEoa";
  static constexpr auto fields = std::make_tuple(field("private_key", &T::private_key).validate(bundle::check_key_hex),
                                                 field("address", &T::address));
  static constexpr bool deny_unknown = true;
};

template <>
struct Record<bundle::SessionKeyWire> {
  using T = bundle::SessionKeyWire;
  static constexpr std::string_view name = "SessionKey";
  static constexpr auto fields = std::make_tuple(field("private_key", &T::private_key).validate(bundle::check_key_hex),
                                                 field("address", &T::address), field("grant", &T::grant));
  static constexpr bool deny_unknown = true;
};

template <>
struct Custom<bundle::SigningWire> {
  static constexpr std::string_view union_name = "SigningMaterial";
  static constexpr std::string_view tag_name = "kind";
  static Result<bundle::SigningWire> read(const Value& v) {
    // An unknown or missing kind fails here, before either variant record is read.
    auto tag = read_tag(v, tag_name, bundle::kSigningKinds, union_name);
    if (!tag) return Unexpected(std::move(tag).error());
    bundle::SigningWire out;
    out.kind = bundle::kSigningKinds[*tag];
    if (out.kind == bundle::kOwnerEoa) {
      // The variant's own record supplies the field list, deny_unknown and the check_key_hex
      // validator. Its fields are then copied into the flat SigningWire.
      auto r = read_tagged<bundle::OwnerEoaWire>(v, tag_name);
      if (!r) return Unexpected(std::move(r).error());
      out.private_key = r->private_key;
      out.address = r->address;
    } else {
      auto r = read_tagged<bundle::SessionKeyWire>(v, tag_name);
      if (!r) return Unexpected(std::move(r).error());
      out.private_key = r->private_key;
      out.address = r->address;
      out.grant = r->grant;
    }
    return out;
  }
  // Writes the tag first and then the shared members, and adds grant only when present. For an
  // owner-eoa record this gives exactly the OwnerEoa members.
  static void write(Writer& w, const bundle::SigningWire& s) {
    w.begin_object();
    w.member(tag_name, s.kind);
    w.member("private_key", s.private_key);
    w.member("address", s.address);
    if (s.grant) w.member("grant", *s.grant);
    w.end_object();
  }
  // The variants in the order of kSigningKinds, each read from its own table.
  static shape::Type shape(shape::Catalogue& c) {
    return c.tagged_union(union_name, tag_name, bundle::kSigningKinds,
                          {shape::describe<bundle::OwnerEoaWire>(c), shape::describe<bundle::SessionKeyWire>(c)});
  }
};

template <>
struct Record<bundle::AccountWire> {
  using T = bundle::AccountWire;
  static constexpr std::string_view name = "AccountRef";
  static constexpr auto fields =
      std::make_tuple(field("smart_account", &T::smart_account), field("chain_id", &T::chain_id));
  static constexpr bool deny_unknown = true;
};

template <>
struct Record<bundle::BundleWire> {
  using T = bundle::BundleWire;
  static constexpr std::string_view name = "BundleWire";
  static constexpr auto fields = std::make_tuple(
      field("version", &T::version), field("schema", &T::schema), field("vault", &T::vault),
      field("signing", &T::signing), field("account", &T::account), field("provisioned_at", &T::provisioned_at),
      field("provisioned_by", &T::provisioned_by));
  static constexpr bool deny_unknown = true;
};

}  // namespace vc::json

namespace vc::bundle {

// Describes the bundle through the same Record and Custom definitions that read_bundle uses, so
// the shape and the reader cannot drift apart.
json::shape::Type bundle_shape(json::shape::Catalogue& c) { return json::shape::describe<BundleWire>(c); }

namespace {

Result<void> check_slug(std::string_view s) {
  // Requires 1 to 32 characters from [a-z0-9-]. For example, "local-migration" passes, while "Spa"
  // fails on the capital letter and "" fails on length.
  bool ok = !s.empty() && s.size() <= 32;
  for (char c : s) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (ok) return {};
  return fail(ErrorKind::InvalidInput,
              "provisioned_by must match ^[a-z0-9-]{1,32}$ (a short lowercase slug \u2014 \"spa\" | "
              "\"local-migration\" | \"external\" today, others may be added later), got " +
                  std::string(s));
}

// Only ASCII letters are folded. Hex addresses differ only in ASCII case, so a lower-case and an
// EIP-55 spelling of one address compare equal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "0x" and 40 hex digits, in exactly its own EIP-55 casing.
Result<void> check_checksummed(std::string_view name, std::string_view value) {
  // Checks only the form: a "0x" prefix, exactly 42 characters, and hex digits of either case
  // after the prefix. Casing is left to check_eip55.
  if (!value.starts_with("0x"))
    return fail(ErrorKind::InvalidInput, std::string(name) + " must be 0x-prefixed, got " + std::string(value));
  bool hex = value.size() == 42;
  // The loop starts past the prefix and stops at the first non-hex character. A wrong length never
  // enters the loop.
  for (std::size_t i = 2; hex && i < value.size(); ++i) hex = is_hex_digit(value[i]);
  if (!hex)
    return fail(ErrorKind::InvalidInput,
                std::string(name) + " is not a valid 20-byte hex address: " + std::string(value));
  return {};
}

Result<void> check_eip55(std::string_view name, std::string_view value) {
  // parse_address is dereferenced without a check, so this must run after check_checksummed has
  // confirmed the form. read_bundle calls the two in that order.
  const std::string expected = owner_account::address_eip55(*owner_account::parse_address(value));
  // The comparison is byte for byte. An all-lower-case address therefore fails here, even though
  // the case-insensitive checks elsewhere accept it.
  if (expected == value) return {};
  return fail(ErrorKind::InvalidInput,
              std::string(name) + " is not EIP-55 checksummed (expected " + expected + ", got " + std::string(value) +
                  ") \u2014 load-bearing for cross-client byte-equality parity, see derived-bundle-v1.md \u00a74.1");
}

// The grant must hold string members account and signer and a numeric domain.chainId. The
// addresses are matched ignoring ASCII case, and the chain id is matched exactly. An absent member
// or one of the wrong type is reported as missing.
Result<void> check_grant(const json::Value& grant, const AccountWire& account, std::string_view signer_address) {
  auto missing = [](std::string_view field) {
    return fail(ErrorKind::InvalidInput, "session-key grant is missing required field \"" + std::string(field) + "\"");
  };
  const json::Value* account_v = grant.get("account");
  const auto grant_account = account_v ? account_v->as_str() : std::nullopt;
  if (!grant_account) return missing("account");
  if (!equal_ignoring_ascii_case(*grant_account, account.smart_account))
    return fail(ErrorKind::InvalidInput, "session-key grant.account (" + std::string(*grant_account) +
                                             ") does not match account.smart_account (" + account.smart_account + ")");
  const json::Value* signer_v = grant.get("signer");
  const auto signer = signer_v ? signer_v->as_str() : std::nullopt;
  if (!signer) return missing("signer");
  if (!equal_ignoring_ascii_case(*signer, signer_address))
    return fail(ErrorKind::InvalidInput, "session-key grant.signer (" + std::string(*signer) +
                                             ") does not match signing.address (" + std::string(signer_address) + ")");
  const json::Value* domain = grant.get("domain");
  // A missing domain and a missing chainId both fall through to the same "domain.chainId" message.
  const json::Value* chain_v = domain ? domain->get("chainId") : nullptr;
  const auto chain_id = chain_v ? chain_v->as_u64() : std::nullopt;
  if (!chain_id) return missing("domain.chainId");
  if (*chain_id != account.chain_id)
    return fail(ErrorKind::InvalidInput, "session-key grant.domain.chainId (" + std::to_string(*chain_id) +
                                             ") does not match account.chain_id (" +
                                             std::to_string(account.chain_id) + ")");
  return {};
}

SecretBytes key_bytes(std::string_view hex) {
  auto b = codec::hex_decode(hex);  // already checked: 64 lowercase hex digits
  SecretBytes out(b->begin(), b->end());
  // The plain decoded buffer is wiped before it is freed, so the key remains only in the returned
  // SecretBytes.
  CryptoPP::SecureWipeBuffer(b->data(), b->size());
  return out;
}

// Parsing and every validation step, in order; the wire record on success.
Result<BundleWire> read_bundle(std::string_view text) {
  auto r = json::read<BundleWire>(text);
  if (!r) return fail(ErrorKind::Parse, "malformed bundle JSON: " + r.error().to_string());
  BundleWire& b = *r;
  // The version is checked before the schema, so a bundle with both wrong reports the version.
  if (b.version != kVersion)
    return fail(ErrorKind::Parse, "unsupported bundle version " + std::to_string(b.version) + " (expected " +
                                      std::to_string(kVersion) + ") \u2014 refusing to guess, never a silent downgrade");
  if (b.schema != kSchema)
    return fail(ErrorKind::Parse,
                "unsupported bundle schema " + b.schema + " (expected " + std::string(kSchema) + ")");
  // check_key_hex already confirmed this field's text while json::read ran, which key_bytes
  // requires.
  const SecretBytes key = key_bytes(b.signing.private_key);
  if (!owner_account::is_secret_key(key))
    return fail(ErrorKind::Crypto, "invalid private key: " + std::string(owner_account::kBadSecretKey));
  const std::string derived = owner_account::address_eip55(owner_account::address_of(key));
  // The check ignores case, so a casing error passes here and is reported by check_eip55 with the
  // expected spelling. A different address, or one of the wrong form, fails here first.
  if (!equal_ignoring_ascii_case(b.signing.address, derived))
    return fail(ErrorKind::InvalidInput, "signing.address " + b.signing.address +
                                             " does not match the address derived from signing.private_key (" +
                                             derived + ") \u2014 corrupt or tampered provisioning payload");
  // The form checks run before the EIP-55 checks because check_eip55 dereferences the parsed
  // address.
  VC_CHECK(check_checksummed("account.smart_account", b.account.smart_account));
  VC_CHECK(check_checksummed("signing.address", b.signing.address));
  VC_CHECK(check_eip55("account.smart_account", b.account.smart_account));
  VC_CHECK(check_eip55("signing.address", b.signing.address));
  VC_CHECK(check_slug(b.provisioned_by));
  // For session-key the grant was always set by Custom::read, so the dereference relies on that
  // branch.
  if (b.signing.kind == kSessionKey) VC_CHECK(check_grant(*b.signing.grant, b.account, b.signing.address));
  return std::move(*r);
}

// Lowercase hex appended to a wiping string.
void append_hex(SecretString& out, ByteView bytes) {
  // The string is grown by 2 characters per byte and encoded in place. For example, 32 key bytes
  // add 64 characters, and no intermediate non-wiping string holds the hex.
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  codec::hex_encode_to(bytes, out.data() + at);
}

}  // namespace

Result<SecretString> derive_bundle_from_mnemonic(std::string_view mnemonic, std::uint64_t chain_id,
                                                 std::string_view provisioned_by, std::string_view smart_account) {
  // The slug is checked first, so a bad slug fails before the phrase is touched.
  VC_CHECK(check_slug(provisioned_by));
  // One strict check and one seed serve the key set, the LSH seed and the owner account.
  VC_TRY(const SecretBytes seed, crypto::checked_seed(mnemonic));
  const crypto::KeySet keys = crypto::key_set_from_seed(seed);
  // The LSH seed depends on keys.salt, so the key set must be derived first.
  const SecretBytes lsh_seed = crypto::lsh_seed_from_seed(seed, keys.salt);
  VC_TRY(const owner_account::OwnerKey owner, owner_account::owner_key_from_seed(seed));
  // The caller's spelling of the account is not kept. It is re-emitted through address_eip55, so
  // the written bundle passes check_eip55 when read back.
  const auto account = owner_account::parse_address(smart_account);
  if (!account)
    return fail(ErrorKind::InvalidInput, "not a valid 20-byte hex address: " + std::string(smart_account));
  // The timestamp is RFC 3339 in UTC with a "Z" suffix and no fractional seconds.
  const std::string provisioned_at = time::format_rfc3339(time::now(), time::Fraction::None, time::Offset::Z);

  // Every value is hex, digits, a fixed text or a checked slug: nothing to escape.
  SecretString out;
  out.reserve(768);  // the longest bundle (a 20-digit chain id, a 32-character slug) is 735 bytes
  // The member names match the BundleWire records, with no extra members, so read_bundle's
  // deny_unknown readers accept this text. The kind is always owner-eoa, so derived bundles never
  // carry a grant.
  out += "{\"version\":";
  out += std::to_string(kVersion);
  out += ",\"schema\":\"";
  out += kSchema;
  out += "\",\"vault\":{\"encryption_key\":\"";
  append_hex(out, keys.encryption_key);
  out += "\",\"dedup_key\":\"";
  append_hex(out, keys.dedup_key);
  out += "\",\"auth_key\":\"";
  append_hex(out, keys.auth_key);
  out += "\",\"lsh_seed\":\"";
  append_hex(out, lsh_seed);
  out += "\"},\"signing\":{\"kind\":\"";
  out += kOwnerEoa;
  out += "\",\"private_key\":\"";
  append_hex(out, owner.private_key);
  out += "\",\"address\":\"";
  out += owner_account::address_eip55(owner.address);
  out += "\"},\"account\":{\"smart_account\":\"";
  out += owner_account::address_eip55(*account);
  out += "\",\"chain_id\":";
  // The chain id is written as bare digits, which is the unquoted number that the u64 chain_id
  // field reads.
  out += std::to_string(chain_id);
  out += "},\"provisioned_at\":\"";
  out += provisioned_at;
  out += "\",\"provisioned_by\":\"";
  out += provisioned_by;
  out += "\"}";
  return out;
}

Result<PyValue> parse_bundle_v1(std::string_view json) {
  // All validation runs first. Only a fully checked bundle reaches the conversions below.
  VC_TRY(const BundleWire b, read_bundle(json));
  PyDict vault;
  vault.reserve(4);
  // Each key is decoded again from its checked hex into SecretBytes, so the result dict holds
  // bytes, not hex text.
  vault.emplace_back("encryption_key", key_bytes(b.vault.encryption_key));
  vault.emplace_back("dedup_key", key_bytes(b.vault.dedup_key));
  vault.emplace_back("auth_key", key_bytes(b.vault.auth_key));
  vault.emplace_back("lsh_seed", key_bytes(b.vault.lsh_seed));
  PyDict signing;
  signing.reserve(4);
  signing.emplace_back("kind", b.signing.kind);
  signing.emplace_back("private_key", key_bytes(b.signing.private_key));
  signing.emplace_back("address", b.signing.address);
  // The grant is handed back re-serialised as JSON text, or as None for owner-eoa.
  signing.emplace_back("grant", b.signing.grant ? PyValue(json::write(*b.signing.grant)) : PyValue());
  PyDict account;
  account.emplace_back("smart_account", b.account.smart_account);
  account.emplace_back("chain_id", b.account.chain_id);
  PyDict out;
  out.reserve(5);
  out.emplace_back("vault", std::move(vault));
  out.emplace_back("signing", std::move(signing));
  out.emplace_back("account", std::move(account));
  out.emplace_back("provisioned_at", b.provisioned_at);
  out.emplace_back("provisioned_by", b.provisioned_by);
  return PyValue(std::move(out));
}

Result<void> validate_bundle_v1(std::string_view json) {
  // The checks are the same as in parse_bundle_v1, but the wire record is discarded without
  // building the dict.
  VC_CHECK(read_bundle(json));
  return {};
}

}  // namespace vc::bundle
