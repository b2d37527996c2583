// The access check on its own: the program built with a window that loads whatever it is led
// to, so that frames of other origins load inside our page. Their calls must be refused all
// the same, as the check decides from the frame that called, not from what the window shows.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "program.h"

namespace quelto::testing {
namespace {

using nlohmann::json;

// The page of a frame: calls the native side the way a page can (straight to the message
// handler where it can see one, else through the channel's events) and reports to its parent.
std::string frame_page(const std::string& from) {
  return "<script>" + std::string(kCallNative) + R"js(
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quelto;
    const call = handler
      ? (cmd, args) => handler.postMessage({ cmd, args }).then((ok) => ({ ok }), (e) => ({ err: e.message }))
      : callNative;
    (async () => {
      const results = { direct: !!handler };
      results.sync_status = await call('sync_status', {});
      results.store_load = await call('plugin:store|load', { path: 'quelto-drive.json' });
      parent.postMessage({ from: )js" +
         json(from).dump() + R"js(, results }, '*');
    })();
  </script>)js";
}

TEST(Frames, CallsFromADataFrameAndARemoteFrameAreRefused) {
  Home home;
  shell::testing::LoopbackServer remote([](httplib::Server& server) {
    server.Get("/frame.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(frame_page("remote"), "text/html");
    });
  });
  Session session(home.environment(), QUELTO_OPEN_NAVIGATION_BINARY);
  // The page itself is answered.
  EXPECT_TRUE(session.invoke("sync_status", json::object()).contains("ok"));

  const json reports = session.run(R"js(
    const reports = {};
    window.addEventListener('message', (event) => {
      reports[event.data.from] = event.data.results;
      if (Object.keys(reports).length === 2) done(reports);
    });
    for (const src of ['data:text/html,' + encodeURIComponent()js" +
                                   json(frame_page("data")).dump() + ")" + ", " +
                                   json(remote.url("/frame.html")).dump() + R"js(]) {
      const frame = document.createElement('iframe');
      frame.src = src;
      document.body.appendChild(frame);
    }
  )js");
  ASSERT_EQ(remote.seen().size(), 1u) << "the remote frame did not load";
  const json refused = {
      {"direct", false},
      {"sync_status", {{"err", "Command sync_status not allowed by ACL"}}},
      {"store_load", {{"err", "Command plugin:store|load not allowed by ACL"}}},
  };
  EXPECT_EQ(reports["data"], refused);
  EXPECT_EQ(reports["remote"], refused);
}

}  // namespace
}  // namespace quelto::testing
