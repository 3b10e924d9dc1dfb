#include "remote/LB.RemoteServerHash.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace vx {

namespace {

// The two lower-case digits of every byte value.
constexpr auto kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < 256; ++i) pairs[i] = {kDigits[i >> 4], kDigits[i & 0x0F]};
  return pairs;
}();

// Fetching the algorithm and making a context cost more than hashing a short text,
// and the structure hashes hash many short texts: keep both per thread.
class TSHA1Context {
 public:
  TSHA1Context() : FMD(EVP_MD_fetch(nullptr, "SHA1", nullptr)), FContext(EVP_MD_CTX_new()) {
    if (!FMD || !FContext) throw std::runtime_error("SHA-1 is not available.");
  }
  ~TSHA1Context() {
    EVP_MD_CTX_free(FContext);
    EVP_MD_free(FMD);
  }
  TSHA1Context(const TSHA1Context&) = delete;
  TSHA1Context& operator=(const TSHA1Context&) = delete;

  TvxSHA1Hex Hash(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestInit_ex(FContext, FMD, nullptr) != 1 ||
        EVP_DigestUpdate(FContext, first.data(), first.size()) != 1 ||
        EVP_DigestUpdate(FContext, second.data(), second.size()) != 1 ||
        EVP_DigestFinal_ex(FContext, digest, &length) != 1 || length != 20) {
      throw std::runtime_error("SHA-1 failed.");
    }
    TvxSHA1Hex hex;
    for (unsigned i = 0; i < 20; ++i) std::memcpy(&hex[2 * i], kHexPairs[digest[i]].data(), 2);
    return hex;
  }

 private:
  EVP_MD* FMD;
  EVP_MD_CTX* FContext;
};

TSHA1Context& ThreadContext() {
  thread_local TSHA1Context context;
  return context;
}

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

TvxSHA1Hex SHA1Hex(std::span<const uint8_t> data) {
  return ThreadContext().Hash(data, {});
}

std::string SHA1HexString(std::span<const uint8_t> data) {
  const TvxSHA1Hex hex = SHA1Hex(data);
  return std::string(hex.data(), hex.size());
}

void TvxSHA1Chain::Add(std::string_view component) {
  const std::string_view previous = FStarted ? std::string_view(FHex.data(), FHex.size()) : "";
  FHex = ThreadContext().Hash(Bytes(previous), Bytes(component));
  FStarted = true;
}

void TvxSHA1Chain::Add(int64_t number) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof(text), number);
  Add(std::string_view(text, result.ptr - text));
}

void TvxSHA1Chain::AddFirst(int32_t ordinal) {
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
