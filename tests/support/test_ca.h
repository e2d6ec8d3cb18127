#pragma once
// A certificate authority made for one test run with the openssl tool, and leaf certificates it signs.
#include <filesystem>
#include <string>

namespace qxn::test {

class TestCa {
 public:
  // Makes the CA's key and certificate in dir; ok() tells whether the tool did its work.
  explicit TestCa(const std::filesystem::path& dir);
  bool ok() const { return ok_; }
  std::filesystem::path caPem() const { return dir_ / "ca.pem"; }
  // Makes name.pem and name.key for the subject alternative names given ("DNS:localhost,IP:127.0.0.1").
  bool leaf(const std::string& name, const std::string& altNames);
  std::filesystem::path cert(const std::string& name) const { return dir_ / (name + ".pem"); }
  std::filesystem::path key(const std::string& name) const { return dir_ / (name + ".key"); }
  // What the tool printed.
  std::string log() const;

 private:
  bool makeKey(const std::string& name);
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace qxn::test
