#include "sync/remote_listings.h"

#include <algorithm>

namespace quelto::sync {

Result<const std::vector<ApiFile>*> RemoteListings::items(HttpClient& client, const ApiTarget& target,
                                                          const std::optional<std::string>& parent) {
  const auto now = Clock::now();
  // Old listings go, so a run that went through many folders does not keep them all.
  std::erase_if(listings_, [&](const auto& kept) { return now - kept.second.at > reuse_for_; });
  if (const auto kept = listings_.find(parent); kept != listings_.end()) return &kept->second.items;
  auto listed = list_remote(client, target, parent);
  if (!listed) return std::move(listed).take_error();
  // Dated from the request's start: the answer shows the folder as it was then, or later.
  return &(listings_[parent] = Listing{std::move(*listed), now}).items;
}

void RemoteListings::note(const std::optional<std::string>& parent, ApiFile item) {
  const auto kept = listings_.find(parent);
  if (kept == listings_.end()) return;
  auto& items = kept->second.items;
  const auto same =
      std::find_if(items.begin(), items.end(), [&](const ApiFile& i) { return i.uid == item.uid; });
  if (same != items.end()) {
    *same = std::move(item);
  } else {
    items.push_back(std::move(item));
  }
}

void RemoteListings::note_new_folder(const std::string& uid) { listings_[uid] = Listing{{}, Clock::now()}; }

}  // namespace quelto::sync
