#include "shell/store_facility.h"

#include <functional>
#include <optional>
#include <string>

#include "shell/facility_args.h"
#include "shell/private_file.h"

namespace quelto::shell {

using nlohmann::json;

struct StoreFacility::Store {
  explicit Store(std::filesystem::path f, json d) : file(std::move(f)), data(std::move(d)) {}

  const std::filesystem::path file;

  std::mutex data_mutex;  // guards data and generation
  json data;
  uint64_t generation = 0;  // counts changes, so a save never puts older content over newer

  // Serialises writers of the file; held across the write because that is its purpose.
  std::mutex write_mutex;
  uint64_t written_generation = 0;
};

namespace {

// Only plain relative names inside the data directory: the page must not reach other files.
Result<std::filesystem::path> store_file(const std::filesystem::path& data_dir, const std::string& name) {
  const std::filesystem::path relative(name);
  bool safe = !name.empty() && relative.is_relative() && relative.has_filename();
  for (const auto& part : relative) safe = safe && part != ".." && part != ".";
  if (!safe) return fail("store load: path not allowed: " + name);
  return data_dir / relative;
}

Result<json> read_store_file(const std::filesystem::path& file, std::string_view op) {
  auto content = read_file_if_present(file);
  if (!content) return fail(std::string(op) + ": " + content.error());
  if (!*content) return json::object();
  json data = json::parse(**content, nullptr, false);
  if (data.is_discarded() || !data.is_object()) {
    return fail(std::string(op) + ": " + file.string() + ": not a JSON object");
  }
  return data;
}

}  // namespace

StoreFacility::StoreFacility(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

Result<json> StoreFacility::call(std::string_view command, const json& args) {
  if (command == "load") return load(args);

  const std::string op = "store " + std::string(command);
  auto store = find(args, op);
  if (!store) return std::move(store).take_error();
  if (command == "save") return save(**store);
  if (command == "reload") return reload(**store);

  // The remaining commands work on the data alone, under the store's data lock.
  auto with_data = [&](bool changes, const std::function<Result<json>(json&)>& work) -> Result<json> {
    std::lock_guard lock((*store)->data_mutex);
    if (changes) ++(*store)->generation;
    return work((*store)->data);
  };
  if (command == "get" || command == "has" || command == "set" || command == "delete") {
    auto key = argument<std::string>(args, "key", op);
    if (!key) return std::move(key).take_error();
    if (command == "get") {
      return with_data(false, [&](json& data) -> Result<json> {
        const auto it = data.find(*key);
        return it == data.end() ? json::array({nullptr, false}) : json::array({*it, true});
      });
    }
    if (command == "has")
      return with_data(false, [&](json& data) -> Result<json> { return json(data.contains(*key)); });
    if (command == "delete") {
      return with_data(true, [&](json& data) -> Result<json> { return json(data.erase(*key) > 0); });
    }
    auto value = argument<json>(args, "value", op);
    if (!value) return std::move(value).take_error();
    return with_data(true, [&](json& data) -> Result<json> {
      data[*key] = std::move(*value);
      return json(nullptr);
    });
  }
  if (command == "keys" || command == "values" || command == "entries") {
    return with_data(false, [&](json& data) -> Result<json> {
      json list = json::array();
      for (const auto& [key, value] : data.items()) {
        if (command == "keys") list.push_back(key);
        if (command == "values") list.push_back(value);
        if (command == "entries") list.push_back(json::array({key, value}));
      }
      return list;
    });
  }
  if (command == "length")
    return with_data(false, [](json& data) -> Result<json> { return json(data.size()); });
  // Stores carry no defaults, so resetting one empties it like clearing.
  if (command == "clear" || command == "reset") {
    return with_data(true, [](json& data) -> Result<json> {
      data = json::object();
      return json(nullptr);
    });
  }
  return unknown_command("store", command);
}

Result<json> StoreFacility::load(const json& args) {
  auto name = argument<std::string>(args, "path", "store load");
  if (!name) return std::move(name).take_error();
  auto file = store_file(data_dir_, *name);
  if (!file) return std::move(file).take_error();
  {
    // The page loads its store once per page life; a reload of the page gets the same store back.
    std::lock_guard lock(stores_mutex_);
    if (const auto it = ids_by_file_.find(*file); it != ids_by_file_.end()) return json(it->second);
  }
  auto data = read_store_file(*file, "store load");
  if (!data) return std::move(data).take_error();
  std::lock_guard lock(stores_mutex_);
  // Another thread may have loaded the same file meanwhile; keep the first one.
  const auto [it, added] = ids_by_file_.emplace(*file, next_id_);
  if (added) stores_.emplace(next_id_++, std::make_shared<Store>(*file, std::move(*data)));
  return json(it->second);
}

Result<std::shared_ptr<StoreFacility::Store>> StoreFacility::find(const json& args, std::string_view op) {
  auto rid = argument<uint64_t>(args, "rid", op);
  if (!rid) return std::move(rid).take_error();
  std::lock_guard lock(stores_mutex_);
  const auto it = stores_.find(*rid);
  if (it == stores_.end()) return fail(std::string(op) + ": no store with id " + std::to_string(*rid));
  return it->second;
}

Result<json> StoreFacility::save(Store& store) {
  json snapshot;
  uint64_t generation = 0;
  {
    std::lock_guard lock(store.data_mutex);
    snapshot = store.data;
    generation = store.generation;
  }
  const std::string text = snapshot.dump(2) + "\n";
  std::lock_guard lock(store.write_mutex);
  // A concurrent save already wrote newer content: writing ours would go back in time.
  if (store.written_generation > generation) return json(nullptr);
  if (auto written = write_private_file(store.file, text); !written)
    return fail("store save: " + written.error());
  store.written_generation = generation;
  return json(nullptr);
}

Result<json> StoreFacility::reload(Store& store) {
  auto data = read_store_file(store.file, "store reload");
  if (!data) return std::move(data).take_error();
  std::lock_guard lock(store.data_mutex);
  store.data = std::move(*data);
  ++store.generation;
  return json(nullptr);
}

}  // namespace quelto::shell
