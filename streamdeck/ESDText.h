// Text bound for the Stream Deck application must be UTF-8; text from the
// network may not be. Any thread.
#pragma once

#include <string>

namespace vx {

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, one for each
// maximal subpart of a sequence (as Unicode recommends and browsers do).
// Valid text comes back unchanged.
std::string ValidUTF8(std::string text);

}  // namespace vx
