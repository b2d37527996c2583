#include "sync/pull.h"

#include <chrono>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "sync/api_requests.h"
#include "sync/download.h"
#include "sync/download_target.h"
#include "sync/engine_target.h"
#include "sync/renamed_item.h"
#include "sync/time_text.h"

namespace quelto::sync {

namespace {

// A remote name becomes a local path component only when it names one entry inside the directory.
bool is_safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The existence of the local copy counts only when the row matches the listing.
bool needs_fetch(const SyncEngineRef& engine, const ApiFile& item, const std::optional<PullRow>& row,
                 const std::filesystem::path& local_path) {
  if (!row) return true;
  // An item's version only grows: a row ahead of the listing recorded what a push sent after the folder
  // was listed, and the next pass lists it again.
  if (row->version_remote > item.version) return false;
  // Renamed on the service: what stands at the listed name is no copy of it, whatever its row says.
  if (listed_elsewhere(engine, *row, local_path)) return true;
  if (!row->matches(item)) return true;
  std::error_code ec;
  return !std::filesystem::exists(local_path, ec);
}

struct Level {
  std::filesystem::path directory;
  std::vector<ApiFile> items;
  std::size_t next = 0;
  // The folders and the files of this level named so far: one local path holds one item.
  std::set<std::string> folder_names{}, file_names{};

  // The first item of its kind and name is the one synchronised, as the push's upload replaces the
  // first file of a name and goes into the first folder of a name.
  bool first_of_its_name(const ApiFile& item) {
    return (item.type == "folder" ? folder_names : file_names).insert(item.name).second;
  }
};

}  // namespace

void pull_loop(SyncEngineRef engine, std::promise<void> first_pass_over) {
  std::this_thread::sleep_for(engine.timings().pull_first);
  for (bool first = true; engine.run_is_current(); first = false) {
    {
      // One client per pass: its requests share a connection, and none is held open between passes.
      HttpClient client(engine.timings().http);
      if (auto pass = pull_all(engine, client); !pass && is_unreadable_state(pass.error())) {
        engine.emit_unreadable_state(pass.error());
      } else if (!pass) {
        engine.emit_error("pull: " + pass.error());
      }
    }
    if (first) first_pass_over.set_value();
    std::this_thread::sleep_for(engine.timings().pull_interval);
  }
}

Result<PassEnd> pull_all(const SyncEngineRef& engine, HttpClient& client) {
  auto pass = pull_folder(engine, client, std::nullopt, engine.settings().folder);
  if (pass && *pass == PassEnd::complete) {
    engine.set_last_pull_at(time_text(std::chrono::system_clock::now()));
    engine.emit_status();
  }
  return pass;
}

Result<PassEnd> pull_folder(const SyncEngineRef& engine, HttpClient& client,
                            const std::optional<std::string>& parent,
                            const std::filesystem::path& directory) {
  const std::filesystem::path root = engine.settings().folder;
  auto top = list_remote(client, api_target(engine), parent);
  if (!top) return std::move(top).take_error();
  std::vector<Level> levels;
  levels.push_back({directory, std::move(*top)});
  PassEnd end = PassEnd::complete;

  while (!levels.empty()) {
    if (levels.back().next == levels.back().items.size()) {
      levels.pop_back();
      continue;
    }
    if (engine.run_is_superseded()) return PassEnd::superseded;
    const ApiFile item = std::move(levels.back().items[levels.back().next++]);
    if (!is_safe_name(item.name)) continue;
    const std::filesystem::path local_path = levels.back().directory / item.name;
    if (!levels.back().first_of_its_name(item)) {
      // Two devices making one name at once can leave two items of it; fetching both in turn would
      // replace one with the other at every pass.
      engine.emit_error_once(
          "duplicate name " + display_text(local_path) +
          ": the service holds two items of this name here; only the first listed is synchronised");
      continue;
    }

    if (item.type == "folder") {
      create_directories_below(root, local_path);  // a failure shows in each file's write
      auto listed = list_remote(client, api_target(engine), item.uid);
      if (!listed) {
        // Services fail on single folders: one that keeps failing must not hold back the rest of the
        // drive. Its local files stay as they are; their pushes look at the service's folder first.
        engine.emit_error_once("pull: " + display_text(local_path) + ": " + listed.error());
        end = PassEnd::incomplete;
        continue;
      }
      levels.push_back({local_path, std::move(*listed)});
      continue;
    }
    // Decided under the path's claim: a push that has just sent this version records it first, and
    // what it sent is not fetched back.
    const auto claim = engine.claim_path(local_path);
    // A row that cannot be read decides nothing: the pass ends with the failure.
    auto lookup = engine.db().pull_lookup(item.uid);
    if (!lookup) return std::move(lookup).take_error();
    std::optional<PullRow> row = std::move(*lookup);
    if (row && listed_elsewhere(engine, *row, local_path)) {
      auto moved = follow_rename(engine, item, *row, local_path);
      if (!moved) engine.emit_error("download " + item.name + ": " + moved.error());
      if (moved && *moved) {
        auto again = engine.db().pull_lookup(item.uid);
        if (!again) return std::move(again).take_error();
        row = std::move(*again);
      }
    }
    if (!needs_fetch(engine, item, row, local_path)) continue;
    if (auto done = download_file(engine, client, item, local_path); !done) {
      // The state file fails every item alike: the pass ends, and the next one tries again.
      if (is_unreadable_state(done.error())) return std::move(done).take_error();
      engine.emit_error("download " + item.name + ": " + done.error());
    }
  }
  return end;
}

}  // namespace quelto::sync
