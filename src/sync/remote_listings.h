// The remote folders' listings that the pushes of one watch loop look at: where a file's remote folders
// are, and what the service holds under the file's name. The pushes of one batch (the paths queued one
// after another) share a listing for a short while, so files going up into one folder cost one listing
// rather than one each, and what the pushes make there themselves (a folder, an upload) is added to it.
// A listing past that while, or one kept from before a pause, is asked for again: what another device
// put in a folder counts from then on. An item made elsewhere in that short while is not seen: the
// service has no upload that is refused when the name's item has changed.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "sync/api_records.h"
#include "sync/api_requests.h"
#include "sync/http_client.h"

namespace quelto::sync {

class RemoteListings {
 public:
  explicit RemoteListings(std::chrono::milliseconds reuse_for) : reuse_for_(reuse_for) {}
  RemoteListings(const RemoteListings&) = delete;
  RemoteListings& operator=(const RemoteListings&) = delete;

  // The items of a folder (none: the top of the drive) in the order of the answer: a listing younger
  // than `reuse_for`, else a new one. The view lasts until the next call. Failures are the listing's.
  Result<const std::vector<ApiFile>*> items(HttpClient& client, const ApiTarget& target,
                                            const std::optional<std::string>& parent);

  // An item this engine has just made or sent into a folder: it takes the place of the listed item of
  // its uid, or goes at the end.
  void note(const std::optional<std::string>& parent, ApiFile item);
  // A folder this engine has just created: it holds nothing yet.
  void note_new_folder(const std::string& uid);
  // Drops every listing: the batch is over.
  void forget() { listings_.clear(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Listing {
    std::vector<ApiFile> items;
    Clock::time_point at;
  };

  const std::chrono::milliseconds reuse_for_;
  std::map<std::optional<std::string>, Listing> listings_;
};

}  // namespace quelto::sync
