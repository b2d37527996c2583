// Which threads the page's requests wait for. A request waits for a thread in the order it came,
// but never past its deadline, and a sign-in or sign-out never waits behind listings or uploads.
#pragma once

#include <memory>

#include "shell/app.h"
#include "shell/http_facility.h"
#include "shell/worker_pool.h"

namespace quelto::app {

struct HttpLanes {
  std::shared_ptr<shell::WorkerPool> files;     // fetch: it opens the files a body names
  std::shared_ptr<shell::WorkerPool> requests;  // fetch_send: waits for the answer
  std::shared_ptr<shell::WorkerPool> sessions;  // fetch_send of a request that opens or ends a session
};

shell::FacilityHandler serve_http(std::shared_ptr<shell::HttpFacility> http, HttpLanes lanes);

}  // namespace quelto::app
