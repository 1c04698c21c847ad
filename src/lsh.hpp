// Locality-sensitive hashing with random hyperplanes: an embedding becomes one
// opaque bucket identifier per table, stored beside the blind indices.
//
// The hyperplanes come from HKDF blocks turned into normal deviates (Box-Muller);
// `hash_into` appends the buckets to a trapdoor or index list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/types.hpp"

namespace vc::lsh {

class LshHasher {
 public:
  // Checks in order: seed length (>= 16), dims, n_tables, n_bits (each > 0).
  static Result<LshHasher> create(ByteView seed, std::uint64_t dims, std::uint64_t n_tables, std::uint64_t n_bits);

  std::uint64_t dims() const { return dims_; }
  std::uint64_t tables() const { return n_tables_; }
  std::uint64_t bits() const { return n_bits_; }

  // One bucket identifier (64 hex digits) per table, in table order.
  Result<std::vector<std::string>> hash(std::span<const double> embedding) const;
  // Appends the bucket identifiers to `out` (used beside the blind indices).
  Result<void> hash_into(std::span<const double> embedding, std::vector<std::string>& out) const;
  // The same for a single-precision embedding, each element widened exactly
  // (fact preparation and trapdoors hash what crossed the boundary as floats).
  Result<void> hash_into(std::span<const float> embedding, std::vector<std::string>& out) const;

 private:
  LshHasher() = default;
  // The sign bit of every hyperplane's dot product, written as '0'/'1' chars.
  void table_bits(std::size_t table, const double* e, char* bits) const;

  std::uint64_t dims_ = 0, n_tables_ = 0, n_bits_ = 0;
  // Hyperplanes regrouped for the dot products: per table, groups of kLanes
  // hyperplanes interleaved by dimension (value of plane b, dimension k at
  // [((table * groups + b / kLanes) * dims + k) * kLanes + b % kLanes]); lanes past
  // n_bits are zero and ignored.
  static constexpr std::size_t kLanes = 16;
  std::size_t groups_ = 0;
  std::vector<double> planes_;
};

}  // namespace vc::lsh
