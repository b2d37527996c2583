// The page's HTTP client ("plugin:http|..."): requests go out exactly as the page builds
// them (its Origin and Referer included), answers come back with every header, and the
// cookies that answers set are kept in a cookie store persisted in the cache directory.
// A request body may hold files the user picked and streams the page sends in slices, so a
// body of any size goes out without being held in memory; each request's resources are freed
// once its answer has been read or cancelled, or the page that made it is gone.
// No service can hold the page or the program without bound: every answer has a size limit,
// every request a minimum pace, and a request that sends no content a deadline.
// A request that opens or ends a session (a sign-in, a sign-out) ends every request made before
// it: they belong to the session that is over, and none of their answers may set its cookies.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/request_body.h"

namespace quelto::shell {

// Decides whether the page may send a request to an address; a refusal carries the text
// the page sees.
using UrlCheck = std::function<Result<void>(const std::string& url)>;

// What no answer to the page may exceed. The waits are those a person would sit through in front
// of "Caricamento…"; tests shorten them.
struct PageHttpLimits {
  // A request that sends no file or stream must be answered within this time, its body included
  // up to `small_answer` bytes; an answer larger than that continues as a transfer.
  std::chrono::milliseconds answer_deadline{30000};
  std::chrono::milliseconds connect_timeout{30000};
  // Any request is cut once it has moved fewer than `min_rate` bytes a second, up and down
  // together, over a whole window of this length: a transfer is cut only when it stalls.
  std::uint64_t min_rate = 1024;
  std::chrono::milliseconds slow_window{120000};
  // The body of an answer is refused beyond `small_answer` bytes, or beyond what the page asked
  // for (a folder listing), which can be at most `max_answer`.
  std::uint64_t small_answer = 1 << 20;
  std::uint64_t max_answer = 64 << 20;
};

class HttpFacility {
 public:
  // The page that made a request; its requests go with it (forget). 0: none in particular.
  using Owner = uint64_t;

  // The largest slice of a stream that feed takes at once.
  static constexpr size_t kMaxSlice = 8 * 1024 * 1024;

  // The cookie store lives in `cache_dir`; `check_url` runs on every address before anything
  // is sent to it; `open_file` opens the files that bodies name; a stream's slices are sent to
  // `stream_address` followed by the stream's key (see feed); the page reads an answer's body
  // at `answer_address` followed by the answer's key (see take_answer).
  HttpFacility(std::filesystem::path cache_dir, UrlCheck check_url, OpenFile open_file,
               std::string stream_address, std::string answer_address, PageHttpLimits limits = {});
  ~HttpFacility();
  HttpFacility(const HttpFacility&) = delete;
  HttpFacility& operator=(const HttpFacility&) = delete;

  // `command` is the name after "plugin:http|": fetch, fetch_send, fetch_read_body,
  // fetch_cancel, fetch_cancel_body. Safe to call from any thread; fetch opens files and
  // fetch_send blocks until the answer has arrived (or a limit cut it), so callers run them off
  // the main thread.
  Result<nlohmann::json> call(std::string_view command, const nlohmann::json& args, Owner owner = 0);

  // Cancels and frees every request of `owner`, and refuses the ones it is still making: the page
  // that made them is gone, so their answers will not be read and their streams will not be fed.
  void forget(Owner owner);

  // Hands the next slice of the stream whose key ends its address. `taken` runs once, on any
  // thread (also before feed returns): without error once the slice is queued, else with the
  // reason the request no longer takes it.
  void feed(std::string_view key, std::string slice, BodyStream::Taken taken);

  // Hands over, once, the answer body that fetch_read_body placed under the key ending its address.
  Result<std::string> take_answer(std::string_view key);

  // How the send of a request (fetch_send's args) waits for a thread: a request that opens or
  // ends a session must not wait behind the others, and one with a deadline no longer than it.
  struct Queueing {
    bool session = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };
  Queueing queueing(const nlohmann::json& send_args);
  // The answer to a send (fetch_send's args) whose deadline passed before any thread took it:
  // the request is freed unsent.
  Result<nlohmann::json> expire(const nlohmann::json& send_args);

 private:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Request {
    Owner owner = 0;
    std::string method;
    std::string url;
    Headers headers;
    std::shared_ptr<RequestBody> body;  // handed to the sender, which frees it once sent
    std::vector<std::string> stream_keys;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    uint64_t answer_limit = 0;
    // From the page's call on, so that time spent waiting for a free thread counts too; none for
    // a request that sends content.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool sent = false;
    std::optional<std::string> response_body;
    bool session = false;     // it opens or ends a session
    uint64_t generation = 0;  // of the session it was made in
  };
  struct HeldAnswer {
    Owner owner = 0;
    std::string body;
  };
  struct Answer {
    long status = 0;
    std::string url;
    Headers headers;
    std::string body;
  };

  Result<nlohmann::json> fetch(const nlohmann::json& args, Owner owner);
  Result<nlohmann::json> send(const nlohmann::json& args);
  Result<nlohmann::json> read_body(const nlohmann::json& args);
  Result<nlohmann::json> cancel(std::string_view command, const nlohmann::json& args);
  Result<Answer> perform(const Request& request, RequestBody* body, CURL* curl);
  // Removes the request and hands back its streams, for the caller to close once the lock is
  // released (closing one answers the slice waiting on it). requests_mutex_ held.
  std::vector<std::shared_ptr<BodyStream>> drop(std::map<uint64_t, Request>::iterator it);
  std::vector<std::shared_ptr<BodyStream>> take_streams(Request& request);
  std::string no_answer_in_time() const;
  // Ends the requests of the session so far and waits until none of their sends can still set a
  // cookie; what follows belongs to a new session.
  void end_session();
  void load_cookies();
  // Writes the cookie store when it differs from what was last written (or always: `force`).
  void save_cookies(CURL* curl, bool force = false);
  // Forgets every cookie that the store would send to `host`, on disk too.
  void forget_cookies(const std::string& host);

  const std::filesystem::path cookie_file_;
  const UrlCheck check_url_;
  const OpenFile open_file_;
  const std::string stream_address_;
  const std::string answer_address_;
  const PageHttpLimits limits_;

  // curl's own locks for the shared cookie store, one per kind of shared data.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  CURLSH* share_ = nullptr;

  // guards requests_, streams_, answers_, gone_, next_id_, generation_ and performing_
  std::mutex requests_mutex_;
  std::map<uint64_t, Request> requests_;
  // Pages forgotten: a fetch one of them began before it went is refused when it ends, as nothing
  // would ever free its request. One small entry a page load.
  std::set<Owner> gone_;
  std::map<std::string, std::shared_ptr<BodyStream>, std::less<>> streams_;  // by key, until sent
  std::map<std::string, HeldAnswer, std::less<>> answers_;                   // by key, until taken
  uint64_t next_id_ = 1;
  uint64_t generation_ = 0;  // the session's: a request that opens or ends one counts up
  // The sessions of the sends under way, one entry each; signalled as each ends.
  std::multiset<uint64_t> performing_;
  std::condition_variable performs_ended_;

  // Serialises writers of the cookie file; held across the write because that is its purpose.
  std::mutex cookie_file_mutex_;
  // What the file holds as far as this store knows; none when that is unknown (it could not be
  // read), so the next save writes it whatever it holds.
  std::optional<std::string> written_cookies_;
};

}  // namespace quelto::shell
