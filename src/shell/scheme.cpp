#include "shell/scheme.h"

#include <libsoup/soup.h>

#include <string>

namespace quelto::shell {

namespace {

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& files = *static_cast<const config::FileTable*>(data);
  auto found = files.serve(webkit_uri_scheme_request_get_path(request));
  // Only a table without an entry page leaves a request unanswered by it.
  std::string body = found ? std::string(found->body.begin(), found->body.end()) : "not found";
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, nullptr);
  std::string type = found ? std::string(found->media_type) : "text/plain";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The page's fetch() sees only these headers, not the content type above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_scheme(WebKitWebContext* context, const config::FileTable& files) {
  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer,
                                         const_cast<config::FileTable*>(&files), nullptr);
  // Secure so the page is a secure context; CORS-enabled so module scripts load from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_local_address(std::string_view uri) {
  return uri.starts_with(kOrigin) && (uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/');
}

}  // namespace quelto::shell
