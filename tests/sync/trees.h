// Whole trees of regular files, in a local folder and on the stand-in's drive, for tests that compare
// where every content ended up.
#pragma once

#include <map>
#include <optional>
#include <regex>
#include <string>

#include "remote_fixture.h"

namespace quelto::sync::testing {

using Tree = std::map<std::string, std::string>;  // relative path -> content, regular files only

// A conflict copy's name without its time stamp ("notes (conflitto 20240315-143005).txt" reads
// "notes (conflitto).txt"), so trees taken in different seconds compare equal.
inline std::string without_stamp(const std::string& path) {
  static const std::regex stamp(R"( \(conflitto \d{8}-\d{6}\))");
  return std::regex_replace(path, stamp, " (conflitto)");
}

inline Tree local_tree(const std::filesystem::path& root) {
  Tree files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      files[without_stamp(it->path().lexically_relative(root).string())] = read_file(it->path());
  }
  return files;
}

inline Tree remote_tree(stand_in::StandIn& service, const std::optional<std::string>& folder = std::nullopt,
                        const std::string& prefix = "") {
  Tree files;
  for (const auto& item : service.drive().children(folder).value_or(std::vector<stand_in::Item>{})) {
    const std::string path = prefix + item.name;
    if (item.type == "folder") {
      files.merge(remote_tree(service, item.uid, path + "/"));
    } else {
      files[without_stamp(path)] = service.content(item.uid);
    }
  }
  return files;
}

}  // namespace quelto::sync::testing
