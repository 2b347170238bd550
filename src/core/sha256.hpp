#pragma once
// SHA-256 (OpenSSL's libcrypto; library torvanel_core_digest).
#include <memory>
#include <string>
#include <string_view>

namespace torvanel {

// The 32 bytes of the SHA-256 of the bytes.
std::string sha256_bytes(std::string_view bytes);

// 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// A digest fed piece by piece (a download as it streams in).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the stream takes no more input after it.
  std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace torvanel
