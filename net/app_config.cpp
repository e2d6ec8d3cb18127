/*
 * Builds the configuration in layers, first the bundle's file and then the process properties over
 * it, so an override wins; a file that fails to load is logged, and the keys read before the
 * failure stay in use.
 */
#include "net/app_config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/log.h"

namespace qxn::net {
namespace {

void applyOverride(platform::Properties& p, const char* property, const char* key) {
  std::optional<std::string> v = platform::ProcessProperties::get(property);
  if (v && !v->empty()) p.set(key, *v);
}

}  // namespace

platform::Properties AppConfig::load() {
  platform::Properties p;
  std::filesystem::path file = platform::Files::bundleRoot() / kFileName;
  // With an error code, exists answers false on failure and does not throw.
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    try {
      std::ifstream in(file, std::ios::binary);
      if (!in) throw std::runtime_error(file.string() + ": " + std::strerror(errno));
      p.load(in);
      // A read error may end the parsing like a normal end of file, so the stream is asked
      // afterwards.
      if (in.bad()) throw std::runtime_error(file.string() + ": read error");
    } catch (const std::exception& e) {
      platform::Log::out().println(std::string("[cauhinh] app.properties doc hong: ") + e.what());
    }
  }
  applyOverride(p, "qxn.ws", kEndpointsKey);
  applyOverride(p, "qxn.kho", kMirrorsKey);
  platform::Log::out().println("[cauhinh] QXN-WS=" + p.get(kEndpointsKey, "null") +
                               " QXN-KHO=" + p.get(kMirrorsKey, "null"));
  return p;
}

}  // namespace qxn::net
