/*
 * Turns bytes into base64 text and back, with every encoder and decoder working from one alphabet
 * and the reverse table built from it at compile time. The three decoders differ in what they
 * tolerate: one demands exact padding and no whitespace, one skips whitespace and padding wherever
 * they occur, and one strips whitespace and then treats each group of four by itself. The URL form
 * is the ordinary encoding with its text rewritten afterwards. No state is kept between calls.
 */
#include "core/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace torvanel {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> r{};
  // -1 marks a byte outside the alphabet. '=' is one of them, so a decoder that accepts padding
  // has to test for it before the lookup.
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return r;
}
constexpr auto kReverse = make_reverse();

// A byte read as the character of the same code point, in single quotes, escaped the way a
// debug print of a character shows it.
std::string quote_byte_as_char(unsigned char byte) {
  switch (byte) {
    case '\0': return R"('\0')";
    case '\t': return R"('\t')";
    case '\n': return R"('\n')";
    case '\r': return R"('\r')";
    case '\'': return R"('\'')";
    case '\\': return R"('\\')";
    default: break;
  }
  if (byte < 0x20 || (byte >= 0x7F && byte <= 0xA0) || byte == 0xAD) return fmt::format("'\\u{{{:x}}}'", byte);
  std::string out = "'";
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    // Code points from 0x80 to 0xFF take two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
  return out + "'";
}
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes left over are placed at the top of the 24 bits and the missing characters
  // become '='. The single byte 0x41 gives "QQ==".
  if (std::size_t rest = in.size() - i) {
    std::uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int pad = 0;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding may fill only the last one or two places of the final group.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++pad;
        // Keeps the group 24 bits wide, so the shifts below find the bytes in the same positions
        // with or without padding.
        v <<= 6;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      auto d = kReverse[static_cast<unsigned char>(c)];
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

Result<std::string> base64_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ' || byte == '=') continue;
    const int value = kReverse[byte];
    if (value < 0) return fail("invalid base64 character: " + quote_byte_as_char(byte));
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    pending += 6;
    // At most 4 bits wait between characters, so older bits shifted out of the top are already
    // written. Bits that never fill a byte are dropped: "QQ" gives "A", and a lone "Q" gives an
    // empty result, not an error.
    if (pending >= 8) {
      pending -= 8;
      out += static_cast<char>((bits >> pending) & 0xFF);
    }
  }
  return out;
}

std::expected<std::string, GroupedBase64Error> base64_decode_grouped(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') clean += c;
  // Checked after whitespace is gone; the loop relies on it to index four characters at a time.
  if (clean.size() % 4 != 0) return std::unexpected(GroupedBase64Error::BadLength);
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  auto value = [](char c) { return kReverse[static_cast<unsigned char>(c)]; };
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    const int a = value(clean[i]), b = value(clean[i + 1]);
    if (a < 0 || b < 0) return std::unexpected(GroupedBase64Error::BadCharacter);
    out += static_cast<char>((a << 2) | (b >> 4));
    // Padding ends only its own group and decoding goes on with the next: "QQ==Qg==" gives "AB".
    if (clean[i + 2] == '=') continue;
    const int c = value(clean[i + 2]);
    if (c < 0) return std::unexpected(GroupedBase64Error::BadCharacter);
    out += static_cast<char>(((b & 15) << 4) | (c >> 2));
    if (clean[i + 3] == '=') continue;
    const int d = value(clean[i + 3]);
    if (d < 0) return std::unexpected(GroupedBase64Error::BadCharacter);
    out += static_cast<char>(((c & 3) << 6) | d);
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string text = base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  // The decoders here reject '-' and '_', so this text must be mapped back before they can read
  // it.
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

}  // namespace torvanel
