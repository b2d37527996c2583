#include "shell/reply.h"

#include "shell/main_loop.h"

namespace quelto::shell {

namespace {

// Every answer crosses as text, the JSON of {ok: result} or {err: message}, given as the reply's
// error message; the channel's script turns it back into the outcome. A script value would have
// to be made in the one script context WebKit reads replies through: its own, which it replaces
// with a new virtual machine after ten idle seconds. A value made anywhere else (a context of
// ours, or the message's once it was replaced) is read across two virtual machines, which
// corrupts the program's memory and crashed it now and then. An error message touches no
// script context.
void answer(WebKitScriptMessageReply* reply, const std::string& outcome_json) {
  webkit_script_message_reply_return_error_message(reply, outcome_json.c_str());
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string failure(const std::string& message) { return json_text({{"err", message}}); }

}  // namespace

struct Reply::State {
  explicit State(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  WebKitScriptMessageReply* reply;
  bool answered = false;

  ~State() {
    // A call must never stay pending in the page: an unanswered one is refused here.
    if (!answered) answer(reply, failure("the call was dropped unanswered"));
    webkit_script_message_reply_unref(reply);
  }
};

Reply::Reply(WebKitScriptMessageReply* reply) : state_(std::make_shared<State>(reply)) {}

void Reply::resolve(const nlohmann::json& result) { resolve_text(json_text(result)); }

void Reply::resolve_text(const std::string& result_json) {
  if (state_->answered) return;
  state_->answered = true;
  answer(state_->reply, "{\"ok\":" + result_json + "}");
}

void Reply::reject(const std::string& message) {
  if (state_->answered) return;
  state_->answered = true;
  answer(state_->reply, failure(message));
}

void Reply::post(Result<nlohmann::json> result) && {
  post_to_main_loop(
      [reply = std::move(*this), result = std::move(result)]() mutable { reply.settle(result); });
}

}  // namespace quelto::shell
