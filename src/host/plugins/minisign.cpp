/*
 * Checks minisign signatures on update data with libsodium. A public key is parsed once into its
 * key id and Ed25519 key, and verification then takes that key with the data and the signature
 * text. Both texts go through the same unwrapping and line splitting. A signature passes only if
 * its format, its key id, the signature over the data and the second signature over the trusted
 * comment all hold.
 */
#include "host/plugins/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "core/base64.hpp"
#include "core/text.hpp"

namespace torvanel::host::plugins {

namespace {

// The minisign file's text: given as is, or as the Base64 of it.
std::string file_text(std::string_view input) {
  auto trimmed = trim_whitespace(input);
  if (trimmed.starts_with("untrusted comment:")) return std::string(trimmed);
  if (auto decoded = base64_decode(trimmed)) return std::string(decoded->begin(), decoded->end());
  return std::string(trimmed);
}

// Blank lines are dropped, so callers index by non-blank line. The views point into text, which
// must outlive them; callers keep it in a local.
std::vector<std::string_view> lines_of(const std::string& text) {
  std::vector<std::string_view> out;
  for (auto line : split_lines(text)) {
    auto t = trim_whitespace(line);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text_or_base64) {
  std::string text = file_text(text_or_base64);
  auto lines = lines_of(text);
  // Any other shape leaves an empty key line, which the length check then refuses.
  std::string_view key_line = lines.size() >= 2 && lines[0].starts_with("untrusted comment:") ? lines[1]
                              : lines.size() == 1                                             ? lines[0]
                                                                                              : std::string_view{};
  auto bytes = base64_decode(key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("the updater public key is not a minisign Ed25519 public key");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text_or_base64,
                       const MinisignPublicKey& key) {
  // Repeated calls are fine: sodium_init returns 1 when already initialised, and only a negative
  // result is a failure.
  if (sodium_init() < 0) return fail("the signature library failed to start");
  std::string text = file_text(signature_text_or_base64);
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return fail("the update signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which therefore
  // starts at offset 10.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("the update signature is not a minisign signature");
  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself.
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !plain) return fail("the update signature uses an unknown algorithm");
  // Compared first so that a different key is reported as such and not as changed content.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
    return fail("the update was signed with another key");

  const std::uint8_t* signature = sig->data() + 10;
  int bad;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (bad) return fail("the update's signature does not match its content");

  // 17 is the length of "trusted comment: ", which the line was already checked to start with.
  std::string_view comment = lines[2].substr(17);
  // The second signature covers the 64 signature bytes followed by the comment text, which ties
  // the comment to this one signature.
  std::vector<std::uint8_t> signed_comment(signature, signature + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()))
    return fail("the update's trusted comment does not match its signature");
  return ok();
}

}  // namespace torvanel::host::plugins
