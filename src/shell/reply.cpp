#include "shell/reply.h"

#include "shell/main_loop.h"

namespace quelto::shell {

namespace {

// Answers are made in a script context of our own. The message's context is WebKit's: it lets
// that context go after some idle seconds and makes the next message's in a new virtual
// machine, so an answer that comes later (the end of a large upload) must not be made in it;
// doing so crashed the program now and then.
JSCContext* answer_context() {
  static JSCContext* const context = jsc_context_new();
  return context;
}

}  // namespace

struct Reply::State {
  explicit State(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  WebKitScriptMessageReply* reply;
  bool answered = false;

  ~State() {
    // A call must never stay pending in the page: an unanswered one is refused here.
    if (!answered) webkit_script_message_reply_return_error_message(reply, "the call was dropped unanswered");
    webkit_script_message_reply_unref(reply);
  }
};

Reply::Reply(WebKitScriptMessageReply* reply) : state_(std::make_shared<State>(reply)) {}

void Reply::resolve(const nlohmann::json& result) {
  resolve_text(result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reply::resolve_text(const std::string& json_text) {
  if (state_->answered) return;
  state_->answered = true;
  JSCValue* value = jsc_value_new_from_json(answer_context(), json_text.c_str());
  webkit_script_message_reply_return_value(state_->reply, value);
  g_object_unref(value);
}

void Reply::reject(const std::string& message) {
  if (state_->answered) return;
  state_->answered = true;
  webkit_script_message_reply_return_error_message(state_->reply, message.c_str());
}

void Reply::post(Result<nlohmann::json> result) && {
  post_to_main_loop(
      [reply = std::move(*this), result = std::move(result)]() mutable { reply.settle(result); });
}

}  // namespace quelto::shell
