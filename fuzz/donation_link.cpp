// Donation links from scripts over arbitrary text: the parser, its decoders and the look-alike check must neither
// crash nor read outside the text, and whatever parses with a bank gives a payload that encodes as a QR symbol.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "donation/donation_qr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using qxn::donation::DonationQr;
  (void)DonationQr::looksLikeDonationLink(text);
  (void)DonationQr::percentDecode(text);
  (void)DonationQr::normalizePath(text);
  (void)DonationQr::trimSpaces(text);
  (void)DonationQr::queryParam(text, "so");
  if (auto link = DonationQr::parseLink(text)) {
    if (link->error) return 0;
    if (link->bank) {
      const std::string payload = DonationQr::payloadFor(*link);
      if (payload.size() < 109 || payload.size() > 140) __builtin_trap();
      if (DonationQr::encodeQr(payload, -1).size < 45) __builtin_trap();
    }
  }
  return 0;
}
