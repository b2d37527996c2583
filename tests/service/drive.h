// The stand-in service's drive: folders and files with their metadata in memory and
// their contents as files ("blobs") in a data directory, so big contents never sit in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/file_descriptor.h"
#include "common/result.h"

namespace quelto::stand_in {

struct Item {
  std::string uid{};
  std::string name{};
  std::string type{};                   // "file" or "folder"
  std::optional<std::string> parent{};  // none: top of the drive
  std::uint64_t size = 0;
  std::int32_t version = 1;
  std::string updated_at{};  // RFC 3339 with milliseconds, UTC
  std::optional<std::string> mime_type{};
  bool is_favorite = false;
  bool is_deleted = false;
  std::string blob{};          // file name of the content inside the data directory
  std::string download_key{};  // secret part of the content address; new for every content
};

// What replaced a file's content: the item as it is now, whether it is new, and the blob
// that is no longer referenced (to be removed by the caller, outside the lock).
struct Commit {
  Item item;
  bool created = false;
  std::string stale_blob;
};

class Drive {
 public:
  explicit Drive(std::filesystem::path data_dir);

  // Keeps the drive in its data directory from one start to the next: reads back what an earlier
  // start kept there (drive.journal), then adds every change to it. Call before any change; fails
  // with the reason when the journal cannot be read or opened.
  Result<void> keep_in_data_dir();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path blob_path(const std::string& blob) const { return data_dir_ / blob; }
  // A fresh blob name to stream a new content into before committing it.
  static std::string new_blob_name();

  std::optional<Item> get(const std::string& uid) const;
  std::optional<Item> by_download_key(const std::string& key) const;
  // Live items of a folder in creation order; none when `parent` is no live folder.
  std::optional<std::vector<Item>> children(const std::optional<std::string>& parent) const;
  // Live folders from the top of the drive down to `folder`.
  std::vector<Item> breadcrumb(const std::optional<std::string>& folder) const;
  std::uint64_t used_bytes() const;

  // Both fail (none) when `parent` is no live folder.
  std::optional<Item> create_folder(const std::optional<std::string>& parent, const std::string& name);
  // Gives a folder's live file of that name the new content (same uid, version + 1, new time),
  // or adds a new file. `beside` adds a new file even when the folder holds one of that name, as a
  // service that two clients reached at once may do.
  std::optional<Commit> commit_file(const std::optional<std::string>& parent, const std::string& name,
                                    const std::string& mime_type, std::uint64_t size, const std::string& blob,
                                    bool beside = false);
  // Gives an item another name in its folder (no route of the service does this; tests stand for
  // the service's web page with it), with a new change time or, as some services rename, keeping it;
  // the version stays. False when there is no such item.
  bool rename(const std::string& uid, const std::string& name, bool new_time = true);
  std::optional<Item> update(const std::string& uid, std::optional<bool> is_deleted,
                             std::optional<bool> is_favorite);

 private:
  bool is_live_folder(const std::optional<std::string>& uid) const;  // caller holds mutex_
  std::string next_time();                                           // caller holds mutex_
  // The journal's line for a change, none when the drive is not kept; caller holds mutex_.
  std::string journal_entry(const Item& item);
  // Writes the lines out, after mutex_ is released.
  void append_to_journal(const std::string& lines);

  const std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  std::map<std::string, Item> items_;
  std::map<std::string, std::vector<std::string>>
      kids_;  // parent uid ("" at the top) -> uids in creation order
  // (parent uid, name) -> uids of the files of that name in creation order, trashed ones too: an
  // upload looks its file up here, as a walk over a folder of 100,000 items took milliseconds.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> files_by_name_;
  std::map<std::string, std::string> download_keys_;
  // The sum of the sizes of live items, kept as they change: every listing reports it, and
  // summing a drive of 100,000 items made each listing cost milliseconds.
  std::uint64_t used_bytes_ = 0;
  std::int64_t last_time_ms_ = 0;
  std::uint64_t journal_seq_ = 0;
  // Set once by keep_in_data_dir. Its lines may go out in another order than their changes (each
  // carries its place), but never into one another: journal_mutex_ orders the writes alone.
  FileDescriptor journal_;
  std::mutex journal_mutex_;
};

std::string random_hex(std::size_t bytes);

}  // namespace quelto::stand_in
