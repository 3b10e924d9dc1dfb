// SHA-1 through OpenSSL's libcrypto, with its digest functions rather than EVP: in the
// self-contained build EVP links the whole provider machinery (about 3 MB of code and
// most of the data the loader relocates at start) and initialises it at the first hash,
// all to reach this same implementation. The functions are marked deprecated in
// OpenSSL 3 in favour of EVP, but remain part of its 3.x interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <stdexcept>

#include "uses/VX.Hash.h"

namespace vx::sys {

TvxSHA1Digest SHA1Digest(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  SHA_CTX context;
  TvxSHA1Digest result;
  if (SHA1_Init(&context) != 1 || SHA1_Update(&context, first.data(), first.size()) != 1 ||
      SHA1_Update(&context, second.data(), second.size()) != 1 ||
      SHA1_Final(result.data(), &context) != 1) {
    throw std::runtime_error("SHA-1 failed.");
  }
  return result;
}

}  // namespace vx::sys
