// The key-value store that the page keeps its sign-in state in ("plugin:store|...").
// Each store is one JSON object in memory, written to its file only on `save`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.h"

namespace quelto::shell {

class StoreFacility {
 public:
  // Store files are placed in `data_dir` (the per-user data directory).
  explicit StoreFacility(std::filesystem::path data_dir);

  // `command` is the name after "plugin:store|": load, get, set, delete, save, has, keys,
  // values, entries, length, clear, reset, reload. Safe to call from any thread.
  Result<nlohmann::json> call(std::string_view command, const nlohmann::json& args);

 private:
  struct Store;

  Result<nlohmann::json> load(const nlohmann::json& args);
  Result<std::shared_ptr<Store>> find(const nlohmann::json& args, std::string_view op);
  Result<nlohmann::json> save(Store& store);
  Result<nlohmann::json> reload(Store& store);

  const std::filesystem::path data_dir_;
  std::mutex stores_mutex_;  // guards stores_, ids_by_file_ and next_id_
  std::map<uint64_t, std::shared_ptr<Store>> stores_;
  std::map<std::filesystem::path, uint64_t> ids_by_file_;
  uint64_t next_id_ = 1;
};

}  // namespace quelto::shell
