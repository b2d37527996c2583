// The page's HTTP client ("plugin:http|..."): requests go out exactly as the page builds
// them (its Origin and Referer included), answers come back with every header, and the
// cookies that answers set are kept in a cookie store persisted in the cache directory.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quelto::shell {

// Decides whether the page may send a request to an address; a refusal carries the text
// the page sees.
using UrlCheck = std::function<Result<void>(const std::string& url)>;

class HttpFacility {
 public:
  // The cookie store lives in `cache_dir`; `check_url` runs on every address before
  // anything is sent to it.
  HttpFacility(std::filesystem::path cache_dir, UrlCheck check_url);
  ~HttpFacility();
  HttpFacility(const HttpFacility&) = delete;
  HttpFacility& operator=(const HttpFacility&) = delete;

  // `command` is the name after "plugin:http|": fetch, fetch_send, fetch_read_body,
  // fetch_cancel, fetch_cancel_body. Safe to call from any thread; fetch_send blocks
  // until the answer has arrived, so callers run it off the main thread.
  Result<nlohmann::json> call(std::string_view command, const nlohmann::json& args);

 private:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Request {
    std::string method;
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    bool sent = false;
    std::optional<std::string> response_body;
  };
  struct Answer {
    long status = 0;
    std::string url;
    Headers headers;
    std::string body;
  };

  Result<nlohmann::json> fetch(const nlohmann::json& args);
  Result<nlohmann::json> send(const nlohmann::json& args);
  Result<nlohmann::json> read_body(const nlohmann::json& args);
  Result<Answer> perform(const Request& request, CURL* curl);
  void load_cookies();
  void save_cookies(CURL* curl);

  const std::filesystem::path cookie_file_;
  const UrlCheck check_url_;

  // curl's own locks for the shared cookie store, one per kind of shared data.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  CURLSH* share_ = nullptr;

  std::mutex requests_mutex_;  // guards requests_ and next_id_
  std::map<uint64_t, Request> requests_;
  uint64_t next_id_ = 1;

  // Serialises writers of the cookie file; held across the write because that is its purpose.
  std::mutex cookie_file_mutex_;
  std::string written_cookies_;
};

}  // namespace quelto::shell
