// File reading for the page ("plugin:fs|..."): only what the user picked in a file dialog
// can be read. The dialog facility adds each picked path with add_path.
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"
#include "common/result.h"

namespace quelto::shell {

class FsFacility {
 public:
  // read_file hands a file over whole, as text inside a JSON value: only small files go that way.
  // A picked file of any size goes up by its path (see RequestBody).
  static constexpr size_t kMaxRead = 16 * 1024 * 1024;

  // Allows `picked` to be read; a picked directory allows everything below it.
  void add_path(const std::filesystem::path& picked);

  // Opens a picked regular file for reading: the very file that the check admitted, as no symbolic
  // link is followed once the path has been resolved and checked. Anything else (a directory, a
  // FIFO, a device) is refused without waiting. A failure names the path.
  // Safe to call from any thread.
  Result<FileDescriptor> open(const std::string& path) const;

  // `command` is the name after "plugin:fs|": read_file. Safe to call from any thread.
  Result<nlohmann::json> call(std::string_view command, const nlohmann::json& args);

 private:
  struct Entry {
    std::filesystem::path path;  // resolved: absolute, no "..", no symbolic links
    bool directory;
  };

  Result<std::filesystem::path> allowed(const std::string& path) const;

  mutable std::mutex scope_mutex_;  // guards scope_
  std::vector<Entry> scope_;
};

}  // namespace quelto::shell
