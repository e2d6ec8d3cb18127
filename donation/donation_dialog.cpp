// Stand-in for the donation dialog until it is built.
#include "donation/donation_dialog.h"

#include <mutex>

namespace qxn::donation {
namespace {
std::mutex gMutex;
std::function<bool(const std::string&)> gCheck;
}  // namespace

bool DonationDialog::update() { return false; }

bool DonationDialog::isOpen() const { return false; }

bool DonationDialog::tap(int, int) { return false; }

bool DonationDialog::offerLink(const std::string& link) {
  std::function<bool(const std::string&)> check;
  {
    std::lock_guard lock(gMutex);
    check = gCheck;
  }
  return check ? check(link) : false;
}

void DonationDialog::setOfferLinkForTests(std::function<bool(const std::string&)> check) {
  std::lock_guard lock(gMutex);
  gCheck = std::move(check);
}

}  // namespace qxn::donation
