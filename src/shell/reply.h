// The one answer to a call from the page: a JSON result, or an error whose message the page
// sees exactly. Copies share one answer; only the first resolve/reject counts.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.h"

namespace quelto::shell {

class Reply {
 public:
  // Keeps `reply` alive until it is answered.
  explicit Reply(WebKitScriptMessageReply* reply);

  // Main thread only.
  void resolve(const nlohmann::json& result);
  // The same for a result that is already JSON text.
  void resolve_text(const std::string& json_text);
  void reject(const std::string& message);
  void settle(const Result<nlohmann::json>& result) { result ? resolve(*result) : reject(result.error()); }
  // From any thread: the answer is given from the main loop. Consumes this copy so that the
  // last reference (and with it the WebKit objects) is released on the main thread.
  void post(Result<nlohmann::json> result) &&;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quelto::shell
