/*
 * Finds a fixed needle by testing two of its bytes at their offsets and comparing the whole needle
 * only where both agree. The constructor prepares the needle once: it lowers folded letters, picks
 * the two anchors by byte rank and notes whether AVX2 is there. A find then hands the range of
 * candidate starts to the widest loop available, which passes its remainder to the next narrower
 * one, down to single bytes. Newline counting steps down in the same way.
 */
#include "modules/walk/literal_finder.hpp"

#include <array>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace torvanel::walk {

namespace {

// How common each byte is in source code and prose (higher: more common); the finder anchors
// on the rarest bytes of its needle so that false candidates stay few.
constexpr std::array<unsigned char, 256> make_byte_ranks() {
  std::array<unsigned char, 256> r{};
  for (int b = 0; b < 256; ++b) r[b] = b < 0x20 ? 5 : b < 0x80 ? 150 : 60;
  r[0] = 50;
  const char* order =
      " etainosr\nlcd\tupm_hf();,.g=b*01vyETRSIAxwk>-CNOLDP/2M{}\"UF&BG<H#:'3485679qKV[]WX+%|jzY!\\QZJ?\r@$~^`";
  unsigned char rank = 255;
  for (const char* p = order; *p; ++p) {
    r[static_cast<unsigned char>(*p)] = rank;
    // Space gets 255, "e" 254, "t" 253 and so on; the floor of 100 keeps the rank from wrapping
    // round.
    rank = rank > 100 ? rank - 1 : rank;
  }
  return r;
}
constexpr auto kByteRanks = make_byte_ranks();

bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

unsigned char rank_of(unsigned char c, bool fold) {
  if (fold && is_ascii_letter(c)) {
    // Either case may occur: the candidate count follows the more common one.
    const unsigned char lo = kByteRanks[c | 0x20], up = kByteRanks[c & ~0x20];
    return lo > up ? lo : up;
  }
  return kByteRanks[c];
}

bool have_avx2() {
#if defined(__x86_64__)
  // Asked of the processor once and then kept. popcnt is checked too because count_avx2 is
  // compiled to use both.
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
#else
  return false;
#endif
}

// One search's view of the needle: bytes points into the finder's string, and with fold set its
// letters must already be lower case.
struct Needle {
  const unsigned char* bytes;
  std::size_t length;
  bool fold;
  std::size_t first, second;
  unsigned char first_byte, second_byte, first_mask, second_mask;

  bool matches_at(const unsigned char* at) const {
    if (!fold) return std::memcmp(at, bytes, length) == 0;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned char want = bytes[i];
      // Only letter positions are folded: OR-ing 0x20 everywhere would let "[" (0x5B) match "{"
      // (0x7B).
      const unsigned char got = is_ascii_letter(want) ? (at[i] | 0x20) : at[i];
      if (got != want) return false;
    }
    return true;
  }
  // The cheap test before matches_at: a mask of 0x20 makes "K" (0x4B) compare as "k" (0x6B), a
  // mask of 0 leaves the byte as it is.
  bool pair_at(const unsigned char* at) const {
    return (at[first] | first_mask) == first_byte && (at[second] | second_mask) == second_byte;
  }
};

std::size_t find_scalar(const unsigned char* h, std::size_t start, std::size_t last_start, const Needle& n) {
  for (; start <= last_start; ++start)
    if (n.pair_at(h + start) && n.matches_at(h + start)) return start;
  return std::string_view::npos;
}

#if defined(__x86_64__)
std::size_t find_sse2(const unsigned char* h, std::size_t start, std::size_t last_start, const Needle& n) {
  const __m128i b1 = _mm_set1_epi8(static_cast<char>(n.first_byte));
  const __m128i b2 = _mm_set1_epi8(static_cast<char>(n.second_byte));
  const __m128i m1 = _mm_set1_epi8(static_cast<char>(n.first_mask));
  const __m128i m2 = _mm_set1_epi8(static_cast<char>(n.second_mask));
  // A block needs 16 valid starts, start to start + 15. As last_start is the haystack size minus
  // the needle length, neither load reaches past the haystack's end, whatever the anchor offset.
  for (; start + 16 <= last_start + 1; start += 16) {
    const __m128i c1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + start + n.first)), m1);
    const __m128i c2 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + start + n.second)), m2);
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(c1, b1), _mm_cmpeq_epi8(c2, b2))));
    while (mask) {
      // Bit k stands for a candidate at start + k, so taking the lowest bit first returns the
      // earliest occurrence; a candidate that fails the full comparison is cleared below.
      const std::size_t at = start + static_cast<std::size_t>(__builtin_ctz(mask));
      if (n.matches_at(h + at)) return at;
      mask &= mask - 1;
    }
  }
  return find_scalar(h, start, last_start, n);
}

__attribute__((target("avx2"))) std::size_t find_avx2(const unsigned char* h, std::size_t start, std::size_t last_start,
                                                      const Needle& n) {
  const __m256i b1 = _mm256_set1_epi8(static_cast<char>(n.first_byte));
  const __m256i b2 = _mm256_set1_epi8(static_cast<char>(n.second_byte));
  const __m256i m1 = _mm256_set1_epi8(static_cast<char>(n.first_mask));
  const __m256i m2 = _mm256_set1_epi8(static_cast<char>(n.second_mask));
  // With 40 bytes and a needle of 5 there are 36 starts from 0: this loop takes 0 to 31, and the
  // last four, too few for SSE2, end in find_scalar.
  for (; start + 32 <= last_start + 1; start += 32) {
    const __m256i c1 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + start + n.first)), m1);
    const __m256i c2 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + start + n.second)), m2);
    unsigned mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(c1, b1), _mm256_cmpeq_epi8(c2, b2))));
    while (mask) {
      const std::size_t at = start + static_cast<std::size_t>(__builtin_ctz(mask));
      if (n.matches_at(h + at)) return at;
      mask &= mask - 1;
    }
  }
  return find_sse2(h, start, last_start, n);
}

std::size_t count_sse2(const unsigned char* p, std::size_t n) {
  const __m128i nl = _mm_set1_epi8('\n');
  std::size_t count = 0, i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    count +=
        static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))));
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

__attribute__((target("avx2,popcnt"))) std::size_t count_avx2(const unsigned char* p, std::size_t n) {
  const __m256i nl = _mm256_set1_epi8('\n');
  std::size_t count = 0, i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    count += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, nl)))));
  }
  // At most 31 bytes are left: 70 bytes give two blocks here, then six single bytes in count_sse2.
  return count + count_sse2(p + i, n - i);
}
#endif

}  // namespace

LiteralFinder::LiteralFinder(std::string needle, bool ascii_fold) : needle_(std::move(needle)), fold_(ascii_fold) {
  if (needle_.empty()) return;
  if (fold_)
    for (char& c : needle_)
      if (is_ascii_letter(static_cast<unsigned char>(c))) c = static_cast<char>(c | 0x20);
  auto rank = [&](std::size_t i) { return rank_of(static_cast<unsigned char>(needle_[i]), fold_); };
  first_ = 0;
  // A tie keeps the earlier position. In "the" the ranks are 253, 237 and 254, so "h" at offset 1
  // becomes the first anchor and "t" at offset 0 the second.
  for (std::size_t i = 1; i < needle_.size(); ++i)
    if (rank(i) < rank(first_)) first_ = i;
  // The second anchor: the rarest other position, preferably holding another byte value.
  second_ = first_;
  // Pairs compare the flag first, so a different byte wins over a repeat of the first anchor even
  // though the repeat ranks lower. A one-byte needle has no other position and keeps second_ equal
  // to first_.
  auto key = [&](std::size_t i) { return std::pair(needle_[i] == needle_[first_], rank(i)); };
  for (std::size_t i = 0; i < needle_.size(); ++i)
    if (i != first_ && (second_ == first_ || key(i) < key(second_))) second_ = i;
  auto setup = [&](std::size_t i, unsigned char& byte, unsigned char& mask) {
    byte = static_cast<unsigned char>(needle_[i]);
    mask = fold_ && is_ascii_letter(byte) ? 0x20 : 0;
  };
  setup(first_, first_byte_, first_mask_);
  setup(second_, second_byte_, second_mask_);
  avx2_ = have_avx2();
}

std::size_t LiteralFinder::find(std::string_view haystack, std::size_t from) const {
  const std::size_t len = needle_.size();
  // The size test comes before the subtraction, which would wrap round for a haystack shorter than
  // the needle.
  if (len == 0 || haystack.size() < len || from > haystack.size() - len) return std::string_view::npos;
  const auto* h = reinterpret_cast<const unsigned char*>(haystack.data());
  const Needle n{reinterpret_cast<const unsigned char*>(needle_.data()),
                 len,
                 fold_,
                 first_,
                 second_,
                 first_byte_,
                 second_byte_,
                 first_mask_,
                 second_mask_};
  const std::size_t last_start = haystack.size() - len;
  // A folded single byte still goes through the pair test, since memchr looks for one exact value.
  if (len == 1 && !fold_) {
    const void* hit = std::memchr(h + from, first_byte_, haystack.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - h) : std::string_view::npos;
  }
#if defined(__x86_64__)
  return avx2_ ? find_avx2(h, from, last_start, n) : find_sse2(h, from, last_start, n);
#else
  return find_scalar(h, from, last_start, n);
#endif
}

std::size_t count_newlines(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
#if defined(__x86_64__)
  return have_avx2() ? count_avx2(p, text.size()) : count_sse2(p, text.size());
#else
  std::size_t count = 0;
  for (unsigned char c : text) count += c == '\n';
  return count;
#endif
}

}  // namespace torvanel::walk
