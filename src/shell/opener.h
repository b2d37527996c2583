// The opener facility, and process launching's open: both hand addresses to the system's
// default handler, under the opener's address patterns.
#pragma once

#include "shell/app.h"

namespace quelto::shell {

// open_url opens an address that the access check's opener patterns admit.
FacilityHandler opener_facility();

// open opens its `path`, an address, when `opener_scope` (the opener's patterns) admits it; no
// other command, and no program of the page's choosing, is run.
FacilityHandler launch_facility(config::Scope opener_scope);

}  // namespace quelto::shell
