// Stand-in for the resource source until the resources are built; the download store implements it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxn::res {

class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  // The bytes of the named resource, or none when this source does not have it.
  virtual std::optional<std::vector<uint8_t>> readResource(const std::string& name) = 0;
};

}  // namespace qxn::res
