// SHA-256 (FIPS 180-4) of a byte string, written as 64 lower-case hex
// digits: the version token of a page file's bytes, and the token of a
// command's answer that the page's bridge compares.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

std::string sha256_hex(std::string_view bytes);

}  // namespace velmor
