// SHA-1 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <stdexcept>

#include "uses/VX.Hash.h"

namespace vx::sys {
namespace {

// Fetching the algorithm and making a context cost more than hashing a short text,
// and the remote data model hashes many short texts: keep both per thread.
class TSHA1Context {
 public:
  TSHA1Context() : FMD(EVP_MD_fetch(nullptr, "SHA1", nullptr)), FContext(EVP_MD_CTX_new()) {
    if (!FMD || !FContext) {
      EVP_MD_CTX_free(FContext);
      EVP_MD_free(FMD);
      throw std::runtime_error("SHA-1 is not available.");
    }
  }
  ~TSHA1Context() {
    EVP_MD_CTX_free(FContext);
    EVP_MD_free(FMD);
  }
  TSHA1Context(const TSHA1Context&) = delete;
  TSHA1Context& operator=(const TSHA1Context&) = delete;

  TvxSHA1Digest Hash(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestInit_ex(FContext, FMD, nullptr) != 1 ||
        EVP_DigestUpdate(FContext, first.data(), first.size()) != 1 ||
        EVP_DigestUpdate(FContext, second.data(), second.size()) != 1 ||
        EVP_DigestFinal_ex(FContext, digest, &length) != 1 || length != 20) {
      throw std::runtime_error("SHA-1 failed.");
    }
    TvxSHA1Digest result;
    std::copy(digest, digest + 20, result.begin());
    return result;
  }

 private:
  EVP_MD* FMD;
  EVP_MD_CTX* FContext;
};

}  // namespace

TvxSHA1Digest SHA1Digest(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  thread_local TSHA1Context context;
  return context.Hash(first, second);
}

}  // namespace vx::sys
