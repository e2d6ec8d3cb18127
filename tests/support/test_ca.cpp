/*
 * Builds a small certificate authority by running openssl step by step, each step reading files
 * the earlier ones left in the directory. Chains of && stop at the first failure, and the output
 * of all runs gathers in one log.
 */
#include "support/test_ca.h"

#include <fstream>

#include "support/process.h"

namespace qxn::test {

TestCa::TestCa(const std::filesystem::path& dir) : dir_(dir) {
  ok_ = makeKey("ca") && runProcess({"openssl", "req", "-x509", "-new", "-key", key("ca").string(), "-out",
                                     caPem().string(), "-subj", "/CN=qxn test CA", "-days", "2"},
                                    dir_ / "openssl.log") == 0;
}

bool TestCa::makeKey(const std::string& name) {
  return runProcess({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                     key(name).string()},
                    dir_ / "openssl.log") == 0;
}

bool TestCa::leaf(const std::string& name, const std::string& altNames) {
  // Without a CA certificate and key there is nothing to sign with, so no files are written.
  if (!ok_) return false;
  std::filesystem::path ext = dir_ / (name + ".ext"), csr = dir_ / (name + ".csr");
  // The stream is a temporary, closed by the end of the statement; the signing run below needs the
  // finished file.
  std::ofstream(ext) << "subjectAltName=" << altNames << "\nbasicConstraints=CA:FALSE\n";
  return makeKey(name) &&
         runProcess({"openssl", "req", "-new", "-key", key(name).string(), "-out", csr.string(), "-subj",
                     "/CN=" + name},
                    dir_ / "openssl.log") == 0 &&
         runProcess({"openssl", "x509", "-req", "-in", csr.string(), "-CA", caPem().string(), "-CAkey",
                     key("ca").string(), "-CAcreateserial", "-out", cert(name).string(), "-days", "2", "-extfile",
                     ext.string()},
                    dir_ / "openssl.log") == 0;
}

std::string TestCa::log() const { return readText(dir_ / "openssl.log"); }

}  // namespace qxn::test
