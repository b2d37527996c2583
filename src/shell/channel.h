// The page's road to the native side. The message handler lives in a script world of its own,
// which the page's scripts cannot reach: a script of ours, run in that world in every frame,
// takes the page's calls as DOM events and posts each one with the address of the frame it
// runs in. So the access check learns which frame called, from code the page cannot change.
//
// The page:  document.dispatchEvent(new CustomEvent('quelto:call', {detail: {id, cmd, args}}))
// answered:  CustomEvent 'quelto:answer' on the same document, detail {id, ok: result} or {id, err: text}
#pragma once

#include <string_view>

namespace quelto::shell {

// The script world and the message handler within it.
inline constexpr std::string_view kChannelWorld = "quelto-channel";
inline constexpr std::string_view kChannelHandler = "quelto";

// What the page cannot touch: its own scripts run in another world.
inline constexpr std::string_view kChannelScript = R"js((() => {
  const handler = window.webkit.messageHandlers.quelto;
  const answer = (id, outcome) =>
    document.dispatchEvent(new CustomEvent('quelto:answer', { detail: Object.assign({ id }, outcome) }));
  // The shell answers with the JSON text of {ok} or {err} as the reply's error message (see
  // reply.cpp); any other text is a failure of WebKit's own.
  const outcome = (error) => {
    const text = error instanceof Error ? error.message : String(error);
    try {
      const sent = JSON.parse(text);
      if (sent !== null && typeof sent === 'object' && ('ok' in sent || 'err' in sent)) return sent;
    } catch {}
    return { err: text };
  };
  document.addEventListener('quelto:call', (event) => {
    const call = event.detail;
    if (!call || typeof call !== 'object') return;
    const id = call.id;
    handler.postMessage({ cmd: call.cmd, args: call.args, frame: location.href }).then(
      (value) => answer(id, { ok: value === undefined ? null : value }),
      (error) => answer(id, outcome(error)));
  });
})();)js";

}  // namespace quelto::shell
