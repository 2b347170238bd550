/*
 * Makes a throwaway certificate authority and a server certificate with the openssl program, then
 * starts an HTTPS server program that uses them. The LoopbackTlsPeer constructor puts the files in
 * its temporary folder, spawns the program and polls that folder for the port it chose. Clients
 * reach it through url and verify it with ca_file.
 */
#include "support/test_tls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/process.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

namespace {

// Needs at least two arguments, since the failure message prints the first two.
bool run(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(30);
  auto r = run_process(spec);
  EXPECT_TRUE(r && r->exit_code == 0) << spec.argv[0] << " " << spec.argv[1] << ": " << (r ? r->err : r.error());
  return r && r->exit_code == 0;
}

}  // namespace

bool make_loopback_certificates(const std::filesystem::path& folder) {
  const auto d = folder.string();
  write_text(folder / "ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  // Three steps, each using files of the ones before: the self-signed CA, the server's key and
  // signing request, then the certificate the CA signs. The first failure stops the chain.
  return run({"openssl",
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:prime256v1",
              "-nodes",
              "-keyout",
              d + "/ca.key",
              "-out",
              d + "/ca.pem",
              "-days",
              "2",
              "-subj",
              "/CN=Loopback Test CA",
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign"}) &&
         run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              d + "/srv.key", "-out", d + "/srv.csr", "-subj", "/CN=127.0.0.1"}) &&
         run({"openssl", "x509", "-req", "-in", d + "/srv.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
              "-CAcreateserial", "-out", d + "/srv.pem", "-days", "2", "-extfile", d + "/ext.cnf"});
}

LoopbackTlsPeer::LoopbackTlsPeer(std::vector<std::string> program, ChildStdio stdio) {
  if (!make_loopback_certificates(dir.path())) return;
  const auto d = dir.path().string();
  for (auto arg : {d + "/srv.key", d + "/srv.pem", d}) program.push_back(arg);
  ProcessSpec spec;
  spec.argv = std::move(program);
  spec.die_with_parent = true;
  auto child = spawn_process(spec, stdio);
  if (!child) {
    ADD_FAILURE() << child.error();
    return;
  }
  // process is declared after dir, so it is destroyed before the folder is removed.
  process.emplace(std::move(*child));
  // Waits at most about 10 seconds (500 turns of 20 ms) and stops as soon as a port is read.
  for (int i = 0; i < 500 && port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto text = read_text(dir.path() / "port.txt");
    if (!text.empty()) port = static_cast<std::uint16_t>(std::stoi(text));
  }
  EXPECT_NE(port, 0);
}

std::string LoopbackTlsPeer::url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", port, path);
}

std::string LoopbackTlsPeer::ca_file() const { return (dir.path() / "ca.pem").string(); }

}  // namespace torvanel::testing
