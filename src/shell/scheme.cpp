/*
 * Serves the program's own URI scheme to WebKit. register_scheme stores references to the file
 * table and the route maps in a Served that WebKit passes to answer for each request; answer sends
 * POSTs to answer_post, matches GET routes by path prefix and otherwise serves the file table. A
 * POST body is read asynchronously by PostRead before its route gets the body and a PostAnswer,
 * which may be answered or dropped on any thread and finishes the request on the main loop.
 * Responses go out through finish.
 */
#include "shell/scheme.h"

#include <libsoup/soup.h>

#include <atomic>
#include <iterator>
#include <string>

#include "shell/main_loop.h"

namespace quelto::shell {

namespace {

// Holds references only, so the file table and the routes must outlive the scheme's registration.
struct Served {
  const config::FileTable& files;
  const PostRoutes& posts;
  const GetRoutes& gets;
};

// The body is handed to WebKit as it is, not copied: an answer for the page may be tens of MiB.
void finish(WebKitURISchemeRequest* request, int status, std::string_view type, std::string body,
            bool keep = true) {
  // The string moves to the heap and the GBytes frees it with its last reference, so the buffer
  // lives as long as the stream reading from it.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The page's fetch() sees only these headers, not the content type above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // keep false marks route answers as not to be stored, so each fetch reaches the route again.
  if (!keep) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are dropped here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Reads a POST's body without blocking the main loop, then hands it to its route.
struct PostRead {
  // A reference taken in answer_post and dropped in the destructor.
  WebKitURISchemeRequest* request;
  // Null for a POST without a body; otherwise released by the destructor.
  GInputStream* body;
  // A reference into the route map given to register_scheme.
  const PostRoute& route;
  // The path after the route's prefix, handed to the route.
  std::string rest;
  std::string received;
  // Each asynchronous read fills this; the object lives on the heap, so the buffer stays in place
  // between reads.
  char buffer[256 * 1024];

  ~PostRead() {
    if (body) g_object_unref(body);
    g_object_unref(request);
  }

  void next() {
    g_input_stream_read_async(body, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr, on_read, this);
  }

  static void on_read(GObject*, GAsyncResult* result, gpointer data) {
    // The callback owns the object while it runs; it goes back to GIO only when another read is
    // queued, otherwise the unique_ptr deletes it with its references.
    std::unique_ptr<PostRead> read(static_cast<PostRead*>(data));
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(read->body, result, &error);
    if (n < 0) {
      finish(read->request, 500, "text/plain", std::string("reading the body: ") + error->message);
      g_error_free(error);
    } else if (read->received.size() + static_cast<size_t>(n) > read->route.max_body) {
      finish(read->request, 413, "text/plain",
             "the body is larger than " + std::to_string(read->route.max_body));
    } else if (n > 0) {
      read->received.append(read->buffer, static_cast<size_t>(n));
      read.release()->next();
    } else {
      // n == 0 is the end of the stream: the whole body moves to the route with a new PostAnswer,
      // and this object is deleted on return.
      read->route.handle(read->rest, std::move(read->received), PostAnswer(read->request));
    }
  }
};

// The route whose path begins `path`, or end.
template <class Routes>
typename Routes::const_iterator route_of(const Routes& routes, std::string_view path) {
  // Routes are sorted by path; upper_bound finds the first key after the path, so the key before
  // it, the greatest not above the path, is the one candidate checked. Example: keys /api/ and
  // /files/, path /files/a: upper_bound gives end, and /files/ is a prefix.
  auto route = routes.upper_bound(path);
  if (route == routes.begin() || !path.starts_with(std::prev(route)->first)) return routes.end();
  return std::prev(route);
}

// Our own page sends no Origin on its requests to the routes; a page of another origin that
// names one is refused.
bool foreign_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // A request without an Origin header passes, as does one naming exactly kOrigin.
  return origin && std::string_view(origin) != kOrigin;
}

void answer_post(WebKitURISchemeRequest* request, const PostRoutes& routes, std::string_view path) {
  // The origin is checked before the route lookup, so a foreign POST gets 403 even at an address
  // with no route.
  if (foreign_origin(request)) return finish(request, 403, "text/plain", "origin refused");
  const auto route = route_of(routes, path);
  if (route == routes.end()) return finish(request, 405, "text/plain", "this address takes no POST");
  auto* read = new PostRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                            webkit_uri_scheme_request_get_http_body(request),
                            route->second,
                            std::string(path.substr(route->first.size())),
                            {},
                            {}};
  // Without a body stream the route is called at once with an empty body, and deleting the
  // PostRead drops its request reference.
  if (!read->body) {
    read->route.handle(read->rest, {}, PostAnswer(read->request));
    delete read;
    return;
  }
  read->next();
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& served = *static_cast<const Served*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Only POST is told apart; every other method, or none, is treated as a read.
  if (method && std::string_view(method) == "POST")
    return answer_post(request, served.posts, path ? path : "");
  if (const auto route = route_of(served.gets, path ? path : ""); route != served.gets.end()) {
    if (foreign_origin(request)) return finish(request, 403, "text/plain", "origin refused");
    // The route gets the path after its prefix and answers bytes, or an error text that becomes a
    // 404.
    auto bytes = route->second(std::string_view(path).substr(route->first.size()));
    if (!bytes) return finish(request, 404, "text/plain", bytes.error(), false);
    return finish(request, 200, "application/octet-stream", std::move(*bytes), false);
  }
  auto found = served.files.serve(path);
  // Only a table without an entry page leaves a request unanswered by it.
  if (!found) return finish(request, 404, "text/plain", "not found");
  // The table's bytes are copied into the string that finish takes over.
  finish(request, 200, found->media_type, std::string(found->body.begin(), found->body.end()));
}

}  // namespace

struct PostAnswer::State {
  explicit State(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The last copy may go on any thread: the request is finished and released on the main loop.
  ~State() {
    // The flag is read now; the 500 is sent only if no call of operator() ever claimed the answer.
    post_to_main_loop([request = request, answered = answered.load()] {
      if (!answered) finish(request, 500, "text/plain", "the request was dropped unanswered");
      g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request;
  // Atomic because copies may answer from different threads; exchange lets exactly one of them
  // claim the answer.
  std::atomic<bool> answered = false;
};

PostAnswer::PostAnswer(WebKitURISchemeRequest* request) : state_(std::make_shared<State>(request)) {}

void PostAnswer::operator()(int status, std::string text) const {
  // exchange sets the flag and returns its old value, so only the first call goes on; later ones
  // return without posting.
  if (state_->answered.exchange(true)) return;
  // The posted work holds state_, so the request stays referenced until the answer is finished,
  // even after every other copy is gone.
  post_to_main_loop([state = state_, status, text = std::move(text)]() mutable {
    finish(state->request, status, "text/plain", std::move(text));
  });
}

void register_scheme(WebKitWebContext* context, const config::FileTable& files, const PostRoutes& posts,
                     const GetRoutes& gets) {
  std::string scheme(kScheme);
  // WebKit owns the Served and deletes it through the destroy notify; the tables it refers to are
  // not copied.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), answer, new Served{files, posts, gets},
      +[](gpointer data) { delete static_cast<Served*>(data); });
  // Secure so the page is a secure context; CORS-enabled so module scripts load from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_local_address(std::string_view uri) {
  // After the origin must come a slash or nothing. Example: kOrigin followed by "/index.html" is
  // local, kOrigin followed by "x" is not.
  return uri.starts_with(kOrigin) && (uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/');
}

}  // namespace quelto::shell
