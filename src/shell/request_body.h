// The body of one request from the page, as the page describes it: text, files the user picked
// (read from disk while they are sent) and streams the page hands over in slices (dropped
// files). Its length is known before anything is sent; nothing of a file is held in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/file_descriptor.h"
#include "common/result.h"
#include "shell/body_stream.h"

namespace quelto::shell {

// Opens a file that the page may send: a regular file the user picked. A failure names the path.
using OpenFile = std::function<Result<FileDescriptor>(const std::string& path)>;

class RequestBody {
 public:
  // Reads the page's description: null (no body) or a list of parts, each {"text": UTF-8 text},
  // {"path": a picked file, opened here} or {"stream": its size in bytes}.
  static Result<RequestBody> parse(const nlohmann::json& description, const OpenFile& open_file);

  uint64_t size() const { return size_; }
  bool empty() const { return parts_.empty(); }
  // The stream parts, in order.
  std::vector<std::shared_ptr<BodyStream>> streams() const;
  // True when a part is a file or a stream: content that takes as long to send as it is large.
  bool carries_content() const;

  // The sender: copies the next bytes into `into`, waiting at most `patience` for a stream's next
  // slice. Answers 0 at the end and nullopt when the body cannot be completed (a file changed, a
  // stream ended early or stalled); `error` says why.
  std::optional<size_t> read(char* into, size_t capacity, std::chrono::milliseconds patience);
  const std::string& error() const { return error_; }

 private:
  struct File {
    std::string path;
    FileDescriptor fd;
    uint64_t size;
  };
  using Part = std::variant<std::string, File, std::shared_ptr<BodyStream>>;

  std::vector<Part> parts_;
  uint64_t size_ = 0;
  size_t part_ = 0;      // the part being read
  uint64_t offset_ = 0;  // within it
  std::string error_;
};

}  // namespace quelto::shell
