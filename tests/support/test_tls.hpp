#pragma once
// A certificate authority made for one test and a server certificate it signed for
// 127.0.0.1, for loopback HTTPS fakes whose clients trust that CA through their CA-file
// option. Writes ca.pem, srv.key and srv.pem into the folder (openssl, EC P-256, two days).
#include <filesystem>

namespace torvanel::testing {

bool make_loopback_certificates(const std::filesystem::path& folder);

}  // namespace torvanel::testing
