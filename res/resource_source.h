#pragma once
// Stand-in for the resource source until the resources are built: the byte source of last resort for named
// resources, which the download store implements.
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
