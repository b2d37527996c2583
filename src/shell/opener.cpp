/*
 * Serves the page's requests to open addresses with the system's default handler. Both handlers
 * first check the command name, then share open_admitted, which takes the address from the call's
 * arguments, checks it against a scope and answers the page only once open_externally reports
 * back. opener_facility checks against the call's own scope, launch_facility against the opener
 * scope it was built with.
 */
#include "shell/opener.h"

#include "shell/navigation.h"

namespace quelto::shell {

namespace {

// Hands the address in `args[key]` to the system's default handler when `scope` admits it.
void open_admitted(const config::Scope& scope, Invocation& call, const std::string& command,
                   const std::string& key) {
  // The field must be present and text; a number or null is refused like a missing one.
  if (!call.args.contains(key) || !call.args[key].is_string())
    return call.reply.reject(command + ": missing field `" + key + "`");
  auto url = call.args[key].get<std::string>();
  if (auto allowed = config::check_opener_url(scope, url); !allowed)
    return call.reply.reject(allowed.error());
  // The reply copy shares the page's answer, so the page learns whether the launch succeeded, not
  // only that the address was admitted.
  open_externally(url, [reply = call.reply](Result<void> opened) mutable {
    opened ? reply.resolve(nullptr) : reply.reject(opened.error());
  });
}

}  // namespace

FacilityHandler opener_facility() {
  return [](Invocation& call) {
    if (call.command != "open_url")
      return call.reply.reject("Command plugin:opener|" + call.command +
                               " is allowed but this program does not provide it");
    // open_url reads its address from url, while open below reads it from path.
    open_admitted(call.scope, call, "open_url", "url");
  };
}

FacilityHandler launch_facility(config::Scope opener_scope) {
  return [scope = std::move(opener_scope)](Invocation& call) {
    if (call.command != "open")
      return call.reply.reject("Command plugin:shell|" + call.command +
                               " is allowed but this program does not provide it");
    // The default handler decides the program; the page may not name one.
    if (call.args.contains("with") && !call.args["with"].is_null())
      return call.reply.reject("open: the program to open with cannot be chosen");
    open_admitted(scope, call, "open", "path");
  };
}

}  // namespace quelto::shell
