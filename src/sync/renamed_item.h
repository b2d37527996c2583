// A file the service now lists under another name (renamed or moved on the web page, names swapped):
// its local file follows it, so that each local name holds what the service holds under that name.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "sync/api_records.h"
#include "sync/engine.h"

namespace quelto::sync {

// Whether the item's row stands at a path inside the folder other than `local_path`, where the listing
// has it now: the local name that held it holds it no more.
bool listed_elsewhere(const SyncEngineRef& engine, const PullRow& row,
                      const std::filesystem::path& local_path);

// `row`: the item's. The caller holds the claim of `local_path`. When the item's row stands elsewhere in the
// folder, the file there still holds the content recorded for it, nothing stands at `local_path`, and no push
// or download works on the old path, the file is renamed to `local_path` (marked in the echo list) and the
// row follows it, with the listed version when the recorded one is the same (only the name changed),
// else with the one recorded, so that the new content is fetched after; a "pull" activity is sent.
// True when it moved the file; false leaves the item to the download, which fetches it and replaces
// only recorded content (a swap of two names: each name's file in turn). Fails with "move: <cause>" or
// "sqlite: <cause>" (the file moved, its row kept in memory).
Result<bool> follow_rename(const SyncEngineRef& engine, const ApiFile& item, const PullRow& row,
                           const std::filesystem::path& local_path);

}  // namespace quelto::sync
