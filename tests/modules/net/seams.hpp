#pragma once
// Network seams for tests that must stay on loopback: names resolve through a table, and
// 127.0.0.1 can be made to count as a public address so the public-only paths can reach a
// loopback fake. Every other address keeps its real class.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/net/guard.hpp"

namespace torvanel::testing {

struct FakeDns {
  std::map<std::string, std::vector<std::string>> answers;
  std::shared_ptr<std::atomic<int>> lookups = std::make_shared<std::atomic<int>>(0);

  net::Resolver resolver() const {
    return [answers = answers, lookups = lookups](const std::string& host) -> Result<std::vector<net::IpAddress>> {
      ++*lookups;
      auto it = answers.find(host);
      if (it == answers.end()) return fail("dns: Name or service not known");
      std::vector<net::IpAddress> out;
      for (const auto& a : it->second) out.push_back(boost::asio::ip::make_address(a));
      return out;
    };
  }
};

// 127.0.0.1 counts as Public; everything else as the table says.
inline net::IpClass loopback_is_public(const net::IpAddress& a) {
  if (a == boost::asio::ip::make_address("127.0.0.1")) return net::IpClass::Public;
  return net::classify_ip(a);
}

inline net::NetworkSeams public_loopback(const FakeDns& dns) {
  net::NetworkSeams seams;
  seams.resolver = dns.resolver();
  seams.classifier = loopback_is_public;
  return seams;
}

}  // namespace torvanel::testing
