#pragma once

#include <string>
#include <string_view>

// RFC 4648 section 4: standard alphabet, "=" padding, one line.
std::string Base64Encode(std::string_view bytes);
