// The opener facility: hands addresses to the system's default handler.
#pragma once

#include "shell/app.h"

namespace quelto::shell {

// open_url opens an address that the access check's opener patterns admit.
FacilityHandler opener_facility();

}  // namespace quelto::shell
