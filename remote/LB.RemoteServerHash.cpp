/*
 * Turns bytes into lower-case hexadecimal SHA-1 text and folds a sequence of components into one
 * such text. Each chain step hashes the previous step's hex digits followed by the new component,
 * so the order of the Add calls matters. Numbers enter a chain as decimal text.
 */
#include "remote/LB.RemoteServerHash.h"

#include <charconv>
#include <cstring>
#include <stdexcept>

#include "uses/VX.Hash.h"

namespace vx {

namespace {

// The two lower-case digits of every byte value.
constexpr auto kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  constexpr char kDigits[] = "0123456789abcdef";
  // Byte 0xAF splits into 10 and 15, giving "af".
  for (size_t i = 0; i < 256; ++i) pairs[i] = {kDigits[i >> 4], kDigits[i & 0x0F]};
  return pairs;
}();

// The hexadecimal digits of the SHA-1 of `first` followed by `second`.
TvxSHA1Hex HashHex(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  const TvxSHA1Digest digest = SHA1Digest(first, second);
  TvxSHA1Hex hex;
  for (size_t i = 0; i < digest.size(); ++i)
    std::memcpy(&hex[2 * i], kHexPairs[digest[i]].data(), 2);
  return hex;
}

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

TvxSHA1Hex SHA1Hex(std::span<const uint8_t> data) {
  return HashHex(data, {});
}

std::string SHA1HexString(std::span<const uint8_t> data) {
  const TvxSHA1Hex hex = SHA1Hex(data);
  return std::string(hex.data(), hex.size());
}

void TvxSHA1Chain::Add(std::string_view component) {
  // The first component is hashed alone, as FHex holds no digest yet.
  const std::string_view previous = FStarted ? std::string_view(FHex.data(), FHex.size()) : "";
  FHex = HashHex(Bytes(previous), Bytes(component));
  FStarted = true;
}

void TvxSHA1Chain::Add(int64_t number) {
  // The longest int64_t text is 20 characters, sign included, so to_chars always fits.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof(text), number);
  Add(std::string_view(text, result.ptr - text));
}

void TvxSHA1Chain::AddFirst(int32_t ordinal) {
  // The stored digests match Add only on an empty chain; later they would discard what came
  // before.
  if (FStarted || ordinal < 0 || ordinal > 1) {
    Add(int64_t{ordinal});
    return;
  }
  // SHA-1 of "0" and of "1", the two defined record types.
  thread_local const TvxSHA1Hex kFirst[2] = {SHA1Hex(Bytes("0")), SHA1Hex(Bytes("1"))};
  FHex = kFirst[ordinal];
  FStarted = true;
}

}  // namespace vx
