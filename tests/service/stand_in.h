// The project's stand-in for the cloud-drive service: a real HTTP server on loopback that speaks
// every request of the engine and of the interface, records what it receives and can be told
// to fail. Tests run it in-process on an ephemeral port; scripts run it as `quelto-stand-in`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"
#include "drive.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace quelto::stand_in {

struct Options {
  std::string email = "utente@example.com";
  std::string password = "password-di-prova";
  // Empty: a temporary directory, removed at the end. Else the drive is kept there (drive.journal
  // beside the contents) and a start there goes on with the drive an earlier one left.
  std::filesystem::path data_dir;
  // When set, each request is also appended to this file as one JSON line: method, path, query
  // and headers (what a test outside the process needs to see what a client sent).
  std::filesystem::path request_log;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
};

struct LoggedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::uint64_t size = 0;
  std::string value;  // text parts only
};

struct LoggedRequest {
  std::string method;
  std::string path;   // as sent, still percent-encoded
  std::string query;  // after "?", as sent; empty when there is none
  bool has_query = false;
  // As the server's parser gives them: sorted by name, percent-escapes in values decoded.
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t body_size = 0;
  std::string body{};  // non-multipart bodies, up to kLoggedBodyLimit bytes
  std::vector<LoggedPart> parts;

  // The value of a header (names compared without regard to case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// What the next matching requests get instead of their normal answer.
struct Fault {
  std::chrono::milliseconds delay{0};  // waited first, before anything else
  bool drop = false;                   // close the connection without an answer
  // Keep the connection open and never answer (until the service stops): a service that hangs.
  bool silent = false;
  int status = 0;  // answer this status with `body`; 0: answer normally
  std::string body{};
  std::string content_type = "application/json";
  // With a status: the body goes out `trickle_bytes` at a time with `trickle_pause` between the
  // pieces (0: all at once), so a client sees an answer that keeps moving, slowly.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
  // With a status: bytes sent after the body, beyond what its Content-Length announced; on a
  // kept-alive connection they arrive where the client expects the next answer. Without a wait they
  // share the body's last write, so they reach the client with the answer. The waits, in this order:
  // `overlong_delay`; `overlong_release` ready (when it is set); with `overlong_after_next_request`,
  // the client's next request arrived on that connection.
  std::string overlong{};
  std::chrono::milliseconds overlong_delay{0};
  std::shared_future<void> overlong_release{};
  bool overlong_after_next_request = false;
};

class StandIn {
 public:
  static constexpr std::size_t kLoggedBodyLimit = 64 * 1024;

  static Result<std::unique_ptr<StandIn>> start(Options options);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return port_; }
  std::string origin() const;  // "http://HOST:PORT"
  const std::string& email() const { return options_.email; }
  const std::string& password() const { return options_.password; }

  // A valid token for the user, as a sign-in would give it.
  std::string issue_token();

  // Seeding and inspecting the drive from a test. `parent` none: the top of the drive.
  Drive& drive() { return drive_; }
  std::string add_folder(const std::optional<std::string>& parent, const std::string& name);
  // Adds a file or replaces the content of the folder's file of that name, as an upload does.
  std::string put_file(const std::optional<std::string>& parent, const std::string& name,
                       std::string_view content, const std::string& mime_type = "application/octet-stream");
  // Adds a file beside any of that name in the folder: two items of one name, as two clients
  // creating it at once may leave.
  std::string put_file_beside(const std::optional<std::string>& parent, const std::string& name,
                              std::string_view content);
  std::string content(const std::string& uid) const;
  // The path of a file's content as its details give it now ("/content/KEY"), so a test can make
  // that one file's content request fail.
  std::string content_path(const std::string& uid) const;

  // When true, every answer that carries one item (details, upload, folder creation, update)
  // writes `updatedAt` with the offset "+00:00" where listings write "Z": the same instant, spelled
  // as another service may spell it.
  void spell_item_times_with_offset(bool on) { item_times_with_offset_ = on; }

  // The next `times` requests of `method` on `path` get `fault`. A path ending in "*" matches
  // every path that begins with the part before it; a path with a "?" is matched with the request's
  // query as sent ("/api/drive/files?parentId=UID": that folder's listings alone).
  void fail_next(std::string method, std::string path, Fault fault, int times = 1);
  // The service recovers: the faults not yet given are dropped.
  void clear_faults();

  std::vector<LoggedRequest> requests() const;
  void clear_log();
  std::uint64_t request_count() const { return request_count_; }
  std::uint64_t connection_count() const { return *connection_count_; }
  // How many faults' overlong bytes have gone out.
  std::uint64_t overlong_sent() const { return *overlong_sent_; }

 private:
  struct PendingFault {
    std::string method;
    std::string path;
    Fault fault;
    int remaining;
  };

  StandIn(Options options, std::filesystem::path data_dir, bool owns_data_dir);
  void install_routes();
  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  std::optional<Fault> take_fault(const std::string& method, const LoggedRequest& request);
  bool authorized(const httplib::Request& req) const;

  Options options_;
  bool owns_data_dir_;
  Drive drive_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;
  std::string user_uid_;

  mutable std::mutex tokens_mutex_;
  std::set<std::string> tokens_;
  mutable std::mutex log_mutex_;
  std::vector<LoggedRequest> log_;
  mutable std::mutex faults_mutex_;
  std::vector<PendingFault> faults_;
  std::mutex stopping_mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;  // silent faults hold their answers until this is set
  std::atomic<std::uint64_t> request_count_{0};
  std::atomic<bool> item_times_with_offset_{false};
  std::shared_ptr<std::atomic<std::uint64_t>> connection_count_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> overlong_sent_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace quelto::stand_in
