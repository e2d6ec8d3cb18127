// Stand-in for the donation dialog until it is built.
#include "donation/donation_dialog.h"

namespace qxn::donation {

bool DonationDialog::update() { return false; }

bool DonationDialog::isOpen() const { return false; }

bool DonationDialog::tap(int, int) { return false; }

bool DonationDialog::offerLink(const std::string&) { return false; }

}  // namespace qxn::donation
