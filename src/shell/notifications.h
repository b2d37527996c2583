// The notification facility: desktop notifications through the desktop's notification service
// on the session bus. A desktop lets every program notify, so the permission queries answer
// granted; commands that need what a Linux desktop does not have (channels, scheduled or
// pending notifications, action types) answer an error that says so.
#pragma once

#include <string>

#include "shell/app.h"

namespace quelto::shell {

// notify shows {options: {title, body?}} under the name `app_name`.
FacilityHandler notification_facility(std::string app_name);

}  // namespace quelto::shell
