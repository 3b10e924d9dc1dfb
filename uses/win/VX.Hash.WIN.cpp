// SHA-1 through the system's CNG provider.
#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

#include "uses/VX.Hash.h"

namespace vx::sys {
namespace {

// The provider is opened once; hashes made from it may run on any thread.
class TSHA1Provider {
 public:
  TSHA1Provider() {
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&FAlgorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
      // A failed open is kept as a null handle instead of thrown, and SHA1Digest tests for it on
      // each call.
      FAlgorithm = nullptr;
    }
  }
  ~TSHA1Provider() {
    if (FAlgorithm) ::BCryptCloseAlgorithmProvider(FAlgorithm, 0);
  }
  TSHA1Provider(const TSHA1Provider&) = delete;
  TSHA1Provider& operator=(const TSHA1Provider&) = delete;

  BCRYPT_ALG_HANDLE Handle() const { return FAlgorithm; }

 private:
  BCRYPT_ALG_HANDLE FAlgorithm = nullptr;
};

bool HashPart(BCRYPT_HASH_HANDLE hash, std::span<const uint8_t> part) {
  // Nothing to add to the hash, and an empty span may have a null pointer.
  if (part.empty()) return true;
  return BCRYPT_SUCCESS(
      ::BCryptHashData(hash, const_cast<PUCHAR>(part.data()), static_cast<ULONG>(part.size()), 0));
}

}  // namespace

// Hashes both parts as one continuous message, without joining them in memory: "ab" and "c" give
// the digest of "abc".
TvxSHA1Digest SHA1Digest(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  // Opened on the first call; the language makes this initialisation safe when several threads
  // arrive together.
  static const TSHA1Provider provider;
  if (!provider.Handle()) throw std::runtime_error("SHA-1 is not available.");
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider.Handle(), &hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-1 failed.");
  }
  TvxSHA1Digest digest{};
  // Stops at the first step that fails; the result is only tested after the hash object is
  // destroyed, so the throw cannot leak it.
  const bool done =
      HashPart(hash, first) && HashPart(hash, second) &&
      BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  ::BCryptDestroyHash(hash);
  if (!done) throw std::runtime_error("SHA-1 failed.");
  return digest;
}

}  // namespace vx::sys
