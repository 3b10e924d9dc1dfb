// SHA-1 as the remote data model writes it: 40 lower-case hexadecimal digits,
// and the chained form in which every step hashes the previous digits followed
// by the next component. Safe from any thread (each thread keeps its own context).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vx {

// The hexadecimal form of one SHA-1 digest.
using TvxSHA1Hex = std::array<char, 40>;

// SHA-1 of `data` in hexadecimal.
TvxSHA1Hex SHA1Hex(std::span<const uint8_t> data);
std::string SHA1HexString(std::span<const uint8_t> data);

// h := SHA-1 hex of (h followed by the component), starting from empty text.
class TvxSHA1Chain {
 public:
  TvxSHA1Chain() = default;
  // Goes on from a hash already computed.
  explicit TvxSHA1Chain(const TvxSHA1Hex& from) : FHex(from), FStarted(true) {}

  void Add(std::string_view component);
  void Add(int64_t number);  // decimal, leading "-" when negative
  // A record type as its ordinal; the first step is the same for every list and row
  // of that type, so it comes from a small table.
  void AddFirst(int32_t ordinal);

  bool Started() const { return FStarted; }
  const TvxSHA1Hex& Hex() const { return FHex; }
  std::string Text() const {
    return FStarted ? std::string(FHex.data(), FHex.size()) : std::string();
  }

 private:
  TvxSHA1Hex FHex{};
  bool FStarted = false;
};

}  // namespace vx
