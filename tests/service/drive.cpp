/*
 * Keeps the test service's drive: item metadata in maps guarded by mutex_, with indexes by parent,
 * by (parent, name) for files, and by download key, plus a running total of live bytes. Each
 * change updates the maps under mutex_ and formats its journal line while still holding it. The
 * line is written after the lock is released, under journal_mutex_ alone. keep_in_data_dir replays
 * the journal into these maps and opens it for appending; until it has succeeded, journal_entry
 * gives empty lines and nothing is written. Items are never erased here, only marked deleted, so
 * every uid in the indexes stays in items_.
 */
#include "drive.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <random>

#include "common/file_replace.h"
#include "drive_journal.h"

namespace quelto::stand_in {

namespace {

// Top-level items are keyed by the empty string; the static keeps the returned reference valid
// after the call.
const std::string& parent_key(const std::optional<std::string>& parent) {
  static const std::string top;
  return parent ? *parent : top;
}

// Splits milliseconds into whole seconds for gmtime_r and keeps the rest as the fraction, e.g.
// 1500 gives "1970-01-01T00:00:01.500Z".
std::string format_time_ms(std::int64_t ms) {
  std::time_t secs = ms / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return out;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  // One generator per thread, seeded once, so callers on different threads share no generator
  // state and need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    // Each random byte gives two hex digits, so random_hex(8) is 16 characters long.
    auto b = static_cast<unsigned>(rng() & 0xff);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Drive::Drive(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

Result<void> Drive::keep_in_data_dir() {
  const auto file = data_dir_ / "drive.journal";
  auto entries = read_journal(file);
  if (!entries) return std::move(entries).take_error();
  // The last state of each item, in the order the items were made (a folder's listing order).
  std::map<std::string, std::size_t> latest;
  std::vector<JournalEntry> items;
  // Sorting by seq puts the entries in change order whatever order they were read in.
  std::ranges::sort(*entries, {}, &JournalEntry::seq);
  for (auto& entry : *entries) {
    // An item's first entry fixes its place in `items`; later entries replace it in that place.
    // For example, entries (seq 1, A), (seq 2, B), (seq 3, A) give [A at seq 3, B at seq 2].
    auto [at, fresh] = latest.try_emplace(entry.item.uid, items.size());
    if (fresh) {
      items.push_back(std::move(entry));
    } else {
      items[at->second] = std::move(entry);
    }
  }
  std::lock_guard lock(mutex_);
  for (auto& [seq, item] : items) {
    // Ends at the largest seq read, so new lines continue the numbering from there.
    journal_seq_ = std::max(journal_seq_, seq);
    // Deleted items are indexed too, as after live changes; listings and lookups filter them out.
    kids_[parent_key(item.parent)].push_back(item.uid);
    if (item.type == "file") files_by_name_[{parent_key(item.parent), item.name}].push_back(item.uid);
    if (!item.download_key.empty()) download_keys_[item.download_key] = item.uid;
    // Only live items count toward used bytes, matching how update() adjusts the total.
    if (!item.is_deleted) used_bytes_ += item.size;
    items_[item.uid] = std::move(item);
  }
  // O_APPEND makes every write land at the end, after lines written by this or an earlier start.
  journal_ = FileDescriptor(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!journal_) return fail("journal " + file.string() + ": " + std::strerror(errno));
  return {};
}

std::string Drive::journal_entry(const Item& item) {
  // Pre-increment, so the first line after a replay ending at seq 3 carries 4; empty while the
  // journal is not open.
  return journal_ ? journal_line(++journal_seq_, item) : std::string();
}

void Drive::append_to_journal(const std::string& lines) {
  if (lines.empty()) return;
  std::lock_guard lock(journal_mutex_);
  // A failed write is only reported; the change stays in memory, so the journal falls behind it.
  if (auto written = write_all(journal_.get(), lines); !written)
    std::cerr << "stand-in: journal: " << written.error() << ", the drive's last change is not kept\n";
}

std::string Drive::new_blob_name() { return "blob-" + random_hex(12); }

std::optional<Item> Drive::get(const std::string& uid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(uid);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::optional<Item> Drive::by_download_key(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto k = download_keys_.find(key);
  if (k == download_keys_.end()) return std::nullopt;
  // at() cannot miss, because download_keys_ only ever holds uids of items in items_.
  const Item& item = items_.at(k->second);
  if (item.is_deleted) return std::nullopt;
  return item;
}

bool Drive::is_live_folder(const std::optional<std::string>& uid) const {
  // No uid means the top of the drive, which always counts as a live folder.
  if (!uid) return true;
  auto it = items_.find(*uid);
  return it != items_.end() && it->second.type == "folder" && !it->second.is_deleted;
}

std::optional<std::vector<Item>> Drive::children(const std::optional<std::string>& parent) const {
  std::lock_guard lock(mutex_);
  if (!is_live_folder(parent)) return std::nullopt;
  std::vector<Item> out;
  if (auto k = kids_.find(parent_key(parent)); k != kids_.end()) {
    for (const auto& uid : k->second) {
      const Item& item = items_.at(uid);
      // Deleted items keep their place in kids_ and are left out here; their order is the order of
      // first creation.
      if (!item.is_deleted) out.push_back(item);
    }
  }
  return out;
}

std::vector<Item> Drive::breadcrumb(const std::optional<std::string>& folder) const {
  std::lock_guard lock(mutex_);
  std::vector<Item> out;
  for (auto uid = folder; uid;) {
    auto it = items_.find(*uid);
    if (it == items_.end()) break;
    // Each parent is put in front, so the walk upward gives a list from the top down. It stops at
    // an unknown uid, and it is empty for the top itself.
    out.insert(out.begin(), it->second);
    uid = it->second.parent;
  }
  return out;
}

std::uint64_t Drive::used_bytes() const {
  std::lock_guard lock(mutex_);
  return used_bytes_;
}

std::string Drive::next_time() {
  // Strictly increasing, so every change gives a new `updatedAt` even within one millisecond.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // If the clock reads 1000 and the last stamp was 1000, this gives 1001; if the clock goes
  // backwards, stamps keep rising from the last one.
  last_time_ms_ = std::max<std::int64_t>(now, last_time_ms_ + 1);
  return format_time_ms(last_time_ms_);
}

std::optional<Item> Drive::create_folder(const std::optional<std::string>& parent, const std::string& name) {
  Item item{.uid = random_hex(8), .name = name, .type = "folder", .parent = parent};
  std::string journal;
  {
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the insert, so the parent cannot stop being a live folder in
    // between.
    if (!is_live_folder(parent)) return std::nullopt;
    item.updated_at = next_time();
    items_[item.uid] = item;
    kids_[parent_key(parent)].push_back(item.uid);
    journal = journal_entry(item);
  }
  append_to_journal(journal);
  return item;
}

std::optional<Commit> Drive::commit_file(const std::optional<std::string>& parent, const std::string& name,
                                         const std::string& mime_type, std::uint64_t size,
                                         const std::string& blob, bool beside) {
  Commit commit;
  std::string journal;
  {
    std::lock_guard lock(mutex_);
    if (!is_live_folder(parent)) return std::nullopt;
    Item* target = nullptr;
    // operator[] creates the (parent, name) entry when it is missing, so it is there to push a new
    // uid onto below.
    auto& same_name = files_by_name_[{parent_key(parent), name}];
    for (const auto& uid : same_name) {
      Item& candidate = items_.at(uid);
      // With `beside` set, no candidate is ever taken, so the call always adds a new file.
      if (!candidate.is_deleted && !beside) {
        target = &candidate;
        break;
      }
    }
    if (target) {
      used_bytes_ -= target->size;
      // The replaced content's blob goes back to the caller, which removes it outside the lock.
      commit.stale_blob = target->blob;
      // Dropping the old key makes the old content's address stop resolving as soon as the new
      // content is in.
      download_keys_.erase(target->download_key);
      target->version += 1;
    } else {
      Item fresh{.uid = random_hex(8), .name = name, .type = "file", .parent = parent};
      // std::map keeps element addresses stable, so `target` stays valid while the other maps are
      // updated below.
      target = &items_.emplace(fresh.uid, fresh).first->second;
      kids_[parent_key(parent)].push_back(fresh.uid);
      same_name.push_back(fresh.uid);
      commit.created = true;
    }
    target->size = size;
    used_bytes_ += size;
    target->mime_type = mime_type;
    target->blob = blob;
    // A new 32-character key for every content, whether the file is new or replaced.
    target->download_key = random_hex(16);
    target->updated_at = next_time();
    download_keys_[target->download_key] = target->uid;
    commit.item = *target;
    journal = journal_entry(*target);
  }
  append_to_journal(journal);
  return commit;
}

bool Drive::rename(const std::string& uid, const std::string& name, bool new_time) {
  std::string journal;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(uid);
    if (it == items_.end()) return false;
    Item& item = it->second;
    if (item.type == "file") {
      // Only files are indexed by name, so only they move between (parent, name) entries; folders
      // just change their name.
      auto& old_names = files_by_name_[{parent_key(item.parent), item.name}];
      std::erase(old_names, uid);
      files_by_name_[{parent_key(item.parent), name}].push_back(uid);
    }
    item.name = name;
    // The version is left alone either way; only the change time may move.
    if (new_time) item.updated_at = next_time();
    journal = journal_entry(item);
  }
  append_to_journal(journal);
  return true;
}

std::optional<Item> Drive::update(const std::string& uid, std::optional<bool> is_deleted,
                                  std::optional<bool> is_favorite) {
  Item item;
  std::string journal;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(uid);
    if (it == items_.end()) return std::nullopt;
    // The total changes only when the deleted flag actually flips, so deleting an item twice
    // subtracts its size once.
    if (is_deleted && *is_deleted != it->second.is_deleted) {
      it->second.is_deleted = *is_deleted;
      if (*is_deleted) {
        used_bytes_ -= it->second.size;
      } else {
        used_bytes_ += it->second.size;
      }
    }
    if (is_favorite) it->second.is_favorite = *is_favorite;
    item = it->second;
    // A journal line is written even when neither flag changed.
    journal = journal_entry(item);
  }
  append_to_journal(journal);
  return item;
}

}  // namespace quelto::stand_in
