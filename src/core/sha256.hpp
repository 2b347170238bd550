#pragma once
// SHA-256 (OpenSSL's libcrypto; library torvanel_core_digest).
#include <string>
#include <string_view>

namespace torvanel {

// The 32 bytes of the SHA-256 of the bytes.
std::string sha256_bytes(std::string_view bytes);

// 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace torvanel
