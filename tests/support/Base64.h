// The bytes behind a base64 text, for tests that look inside the pictures the plug-in sends.
#pragma once

#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

inline std::vector<uint8_t> DecodeBase64(std::string text) {
  using namespace boost::archive::iterators;
  using TDecoder = transform_width<binary_from_base64<std::string::const_iterator>, 8, 6>;
  const size_t padding = text.size() - text.find_last_not_of('=') - 1;
  text.replace(text.size() - padding, padding, padding, 'A');
  std::vector<uint8_t> bytes(TDecoder(text.cbegin()), TDecoder(text.cend()));
  bytes.resize(bytes.size() - padding);
  return bytes;
}

}  // namespace vxtest
