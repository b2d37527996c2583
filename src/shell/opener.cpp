#include "shell/opener.h"

#include "shell/navigation.h"

namespace quelto::shell {

FacilityHandler opener_facility() {
  return [](Invocation& call) {
    if (call.command != "open_url")
      return call.reply.reject("Command plugin:opener|" + call.command +
                               " is allowed but this program does not provide it");
    if (!call.args.contains("url") || !call.args["url"].is_string())
      return call.reply.reject("open_url: missing field `url`");
    auto url = call.args["url"].get<std::string>();
    if (auto allowed = config::check_opener_url(call.scope, url); !allowed)
      return call.reply.reject(allowed.error());
    open_externally(url, [reply = call.reply](Result<void> opened) mutable {
      opened ? reply.resolve(nullptr) : reply.reject(opened.error());
    });
  };
}

}  // namespace quelto::shell
