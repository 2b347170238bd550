#include "support/test_tls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {

namespace {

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

}  // namespace torvanel::testing
