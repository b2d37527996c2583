// The embedded file table: the web interface's files, Brotli-compressed into constant data at
// build time (tools/embed_files), looked up by path and decompressed per request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelto::config {

struct EmbeddedFile {
  std::string_view path;                 // under the web root, beginning "/": "/index.html"
  std::span<const std::uint8_t> stored;  // the Brotli-compressed bytes
  std::string_view media_type;           // "text/html", "text/javascript", ...
};

// The five interface files of this build: "/index.html", "/assets/index-B2KEfgTR.js",
// "/assets/index-Cm1a3hs8.css", "/favicon.svg", "/icons.svg". Generated at build time.
std::span<const EmbeddedFile> embedded_files();

// The lookup keys a request path is tried under, in order: one trailing "/" removed,
// percent-decoded (bytes that are not UTF-8 become U+FFFD), "" read as "index.html", one leading
// "/" removed, then "/" + path, the same + ".html", the same + "/index.html", and "/index.html".
std::vector<std::string> lookup_keys(std::string_view request_path);

class FileTable {
 public:
  explicit FileTable(std::span<const EmbeddedFile> files) : files_(files) {}

  // The decompressed bytes of the file at exactly `path`, in a new buffer; nothing when the path
  // is not in the table or its bytes do not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

  const EmbeddedFile* find(std::string_view path) const;
  std::span<const EmbeddedFile> entries() const { return files_; }

  // Content-security hashes of scripts: one global entry, "'sha256-<base64>'", and none per page.
  // They would take effect only under a content-security policy, and the program sets none.
  std::span<const std::string_view> global_script_hashes() const;
  std::span<const std::string_view> page_script_hashes(std::string_view page) const;

  struct Answer {
    std::string path;  // the table path that answered
    std::string_view media_type;
    std::vector<std::uint8_t> body;
  };
  // Answers a request of the window by the first of lookup_keys(request_path) that decompresses;
  // a path not in the table gets the entry page. `request_path` is the URI's path, without query.
  std::optional<Answer> serve(std::string_view request_path) const;

  bool operator==(const FileTable& other) const {
    return files_.data() == other.files_.data() && files_.size() == other.files_.size();
  }

 private:
  std::span<const EmbeddedFile> files_;
};

}  // namespace quelto::config
