#pragma once
// Minisign signatures (Ed25519, optionally over a BLAKE2b-512 prehash) as the update
// manifests carry them: the public key and the signature each as a minisign file, either as
// text or as the Base64 of that text.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvanel::host::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text_or_base64);

// Checks both the signature of `data` and the global signature over its trusted comment.
Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text_or_base64,
                       const MinisignPublicKey& key);

}  // namespace torvanel::host::plugins
