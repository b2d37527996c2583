/*
 * Runs the HTTP facility's calls on worker lanes: fetch goes through the handler built by serve on
 * the files lane, and fetch_send chooses the sessions or requests lane from the request's
 * queueing.
 */
#include "app/http_lanes.h"

namespace quelto::app {

shell::FacilityHandler serve_http(std::shared_ptr<shell::HttpFacility> http, HttpLanes lanes) {
  auto others = shell::serve(http, {{"fetch", lanes.files}});
  return [http, lanes, others = std::move(others)](shell::Invocation& call) {
    if (call.command != "fetch_send") return others(call);
    const auto queueing = http->queueing(call.args);
    shell::WorkerPool& pool = queueing.session ? *lanes.sessions : *lanes.requests;
    auto send = [http, args = call.args, page = call.page, reply = call.reply]() mutable {
      std::move(reply).post(http->call("fetch_send", args, page));
    };
    // With a deadline, the second callback answers with http->expire for a send that no thread
    // took in time.
    if (!queueing.deadline) return pool.run(std::move(send));
    pool.run(std::move(send), *queueing.deadline, [http, args = call.args, reply = call.reply]() mutable {
      std::move(reply).post(http->expire(args));
    });
  };
}

}  // namespace quelto::app
