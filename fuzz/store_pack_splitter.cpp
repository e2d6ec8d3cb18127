// A pack body from a mirror against members from "pack.tsv": whatever the offsets and lengths, the splitter
// accepts only members that lie inside the body with the right bytes, and never reads outside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/kho_tai_ve_tasks.h"
#include "platform/digest.h"

namespace {

int64_t take64(const uint8_t*& p, size_t& left) {
  uint64_t v = 0;
  size_t n = left < 8 ? left : 8;
  std::memcpy(&v, p, n);
  p += n;
  left -= n;
  return static_cast<int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qxn::net;
  if (size < 1) return 0;
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  const int count = data[0] % 5;
  std::vector<PackedFile> members;
  for (int i = 0; i < count; ++i) {
    int64_t offset = take64(p, left), length = take64(p, left);
    // small numbers often, so that members land inside the body too
    if (offset & 1) offset = (offset >> 1) % 64;
    if (length & 1) length = (length >> 1) % 64;
    members.push_back({{"m" + std::to_string(i), length, ""}, {0, offset, length, ""}});
  }
  std::span<const uint8_t> body(p, left);
  // members that fit get their true hash, so that acceptance is reached
  for (PackedFile& m : members) {
    const auto& loc = m.location;
    if (loc.offset >= 0 && loc.length >= 0 && static_cast<uint64_t>(loc.offset) <= body.size() &&
        static_cast<uint64_t>(loc.length) <= body.size() - static_cast<uint64_t>(loc.offset))
      m.entry.sha256 = qxn::platform::sha256Hex(body.data() + loc.offset, static_cast<size_t>(loc.length));
  }
  PackSplitter splitter("p.bin", members);
  try {
    splitter.verify(body, "http://m/");
    auto slices = splitter.slices(body);
    for (size_t i = 0; i < slices.size(); ++i) {
      if (slices[i].data() < body.data() || slices[i].data() + slices[i].size() > body.data() + body.size())
        std::abort();
      if (qxn::platform::sha256Hex(slices[i].data(), slices[i].size()) != members[i].entry.sha256) std::abort();
    }
  } catch (const IoError&) {
  }
  return 0;
}
