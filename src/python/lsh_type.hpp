// The Python class LshHasher: owns one immutable vc::lsh::LshHasher. Its
// constructor, hash method and properties are rows of the frame's class
// declaration (ClassSpec); module.cpp registers it with VC_CLASS(lsh::LshHasher).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "lsh.hpp"
#include "python/frame.hpp"

namespace vc::py {

namespace lsh_class {

// The core operations behind the class, in frame form.
inline Result<lsh::LshHasher> construct(ByteView seed, std::uint64_t dims, std::uint64_t n_tables,
                                        std::uint64_t n_bits) {
  return lsh::LshHasher::create(seed, dims, n_tables, n_bits);
}
inline Result<std::vector<std::string>> hash(const lsh::LshHasher& h, const std::vector<double>& embedding) {
  return h.hash(std::span<const double>(embedding));
}

}  // namespace lsh_class

template <>
struct ClassSpec<lsh::LshHasher> {
  static constexpr FixedString name = "LshHasher";
  static constexpr FixedString qualified_name = "vellumcrest_core.LshHasher";
  static constexpr FixedString doc =
      "Locality-sensitive hashing with random hyperplanes.\n\n"
      "Constructed from a seed (bytes, at least 16; the LSH seed of the key set) and\n"
      "the embedding dimensionality; hash() turns an embedding into blind-hashed\n"
      "bucket identifiers, one per table. Instances are immutable; the class cannot\n"
      "be subclassed.";
  // Building the hyperplanes and hashing are heavy: both run without the lock.
  using constructor = Constructor<"seed, dims, n_tables=20, n_bits=32", &lsh_class::construct, Lock::released>;
  using methods = std::tuple<Method<"hash", "embedding", &lsh_class::hash,
                                    "Hash an embedding (a list of floats of length `dimensions`, used in double\n"
                                    "precision) into one bucket identifier (64 hex digits) per table.",
                                    Lock::released>>;
  using properties = std::tuple<Property<"tables", &lsh::LshHasher::tables, "Number of hash tables.">,
                                Property<"bits", &lsh::LshHasher::bits, "Number of bits per table.">,
                                Property<"dimensions", &lsh::LshHasher::dims, "Embedding dimensionality.">>;
};

}  // namespace vc::py
