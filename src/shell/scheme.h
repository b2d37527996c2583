// The in-memory URI scheme that serves the embedded interface files to the window, takes the
// page's POSTs to the addresses that facilities route (the slices of a streamed body), and hands
// the page what facilities hold for it at addresses of their own (the body of an answer).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/file_table.h"

namespace quelto::shell {

// Pages of ours are "quelto://localhost/<path>"; only they count as local content.
inline constexpr std::string_view kScheme = "quelto";
inline constexpr std::string_view kOrigin = "quelto://localhost";

// The one answer to a POST. Callable from any thread, once; the answer is given from the main
// loop. A POST that is never answered fails.
class PostAnswer {
 public:
  explicit PostAnswer(WebKitURISchemeRequest* request);
  void operator()(int status, std::string text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Handles POSTs to the addresses below one path: `rest` is the address's path after it.
struct PostRoute {
  size_t max_body;  // larger bodies are refused with 413 before the route sees them
  std::function<void(std::string_view rest, std::string body, PostAnswer answer)> handle;
};
// By path prefix, e.g. "/_body/".
using PostRoutes = std::map<std::string, PostRoute, std::less<>>;

// Answers a GET of an address below one path (`rest`: the address's path after it) with the bytes
// handed over, or 404 with the failure's text. Runs on the main thread.
using GetRoute = std::function<Result<std::string>(std::string_view rest)>;
// By path prefix, e.g. "/_answer/".
using GetRoutes = std::map<std::string, GetRoute, std::less<>>;

// Registers the scheme on `context` as secure and CORS-enabled; `files` and the routes must
// outlive it (routes may be added later).
void register_scheme(WebKitWebContext* context, const config::FileTable& files, const PostRoutes& posts,
                     const GetRoutes& gets);

// True for an address served by the scheme.
bool is_local_address(std::string_view uri);

}  // namespace quelto::shell
