#include "shell/reply.h"

#include "shell/main_loop.h"

namespace quelto::shell {

struct Reply::State {
  State(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;

  ~State() {
    // A call must never stay pending in the page: an unanswered one is refused here.
    if (!answered) webkit_script_message_reply_return_error_message(reply, "the call was dropped unanswered");
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : state_(std::make_shared<State>(reply, context)) {}

void Reply::resolve(const nlohmann::json& result) {
  resolve_text(result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Reply::resolve_text(const std::string& json_text) {
  if (state_->answered) return;
  state_->answered = true;
  JSCValue* value = jsc_value_new_from_json(state_->context, json_text.c_str());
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
