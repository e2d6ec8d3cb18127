/*
 * Puts a requested link through two checks in turn and opens it when neither stops it. The
 * donation dialog is asked first, and a link it takes goes no further; the filter then returns the
 * form to open, or nothing. Exceptions in either check count against the link.
 */
#include "game/web_links.h"

#include <optional>

#include "donation/donation_dialog.h"
#include "donation/donation_qr.h"
#include "donation/safe_link_filter.h"
#include "midp/midlet.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace qxn::game {

using platform::Log;

namespace {

// What a donation link looks like when the dialog's own check cannot say.
bool looksLikeDonation(const std::string& url) {
  try {
    return donation::DonationQr::looksLikeDonationLink(url);
  } catch (...) {
    return true;  // nothing can be checked: nothing goes on
  }
}

}  // namespace

bool WebLinks::route(const std::string& url) {
  bool taken;
  try {
    taken = donation::DonationDialog::offerLink(url);
  } catch (...) {
    // The dialog threw, so the link's looks decide: a likely donation link stops here, another
    // goes on to the filter.
    taken = looksLikeDonation(url);
  }
  if (taken) return false;

  std::optional<std::string> safe;
  try {
    safe = donation::SafeLinkFilter::filter(url);
  } catch (...) {
    // A filter that throws is treated like one that refused.
    safe.reset();
  }
  if (!safe) {
    Log::out().println("[web] bo link: " + Log::escape(url));
    return false;
  }
  try {
    const bool ok = midp::MIDlet::openUri(*safe);
    Log::out().println("[web] mo " + Log::escape(*safe) + (ok ? "" : " (khong mo duoc)"));
    return ok;
  } catch (...) {
    Log::out().println("[web] khong mo duoc " + Log::escape(*safe) + ": " +
                       Log::escape(errorText(std::current_exception())));
    return false;
  }
}

void WebLinks::install() { midp::MIDlet::setLinkHandler(&WebLinks::route); }

}  // namespace qxn::game
