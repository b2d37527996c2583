/*
 * Turns the page's body description into a list of parts, then hands out their bytes part after
 * part to the sender. parse checks each part, opens files at once and adds up the sizes so the
 * total is known before sending. read walks the parts with a part index and an offset into the
 * current one, and leaves a reason in error_ when a part cannot be completed; streams and
 * carries_content only inspect the parts.
 */
#include "shell/request_body.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quelto::shell {

using nlohmann::json;

Result<RequestBody> RequestBody::parse(const json& description, const OpenFile& open_file) {
  RequestBody body;
  // A null description is an empty body of size 0, not an error.
  if (description.is_null()) return body;
  if (!description.is_array()) return fail("invalid body: expected a list of parts");
  for (const json& part : description) {
    // Each part must be an object with exactly one key; {"text": "a", "path": "b"} is refused as
    // invalid.
    if (part.is_object() && part.size() == 1 && part.contains("text") && part["text"].is_string()) {
      auto text = part["text"].get<std::string>();
      body.size_ += text.size();
      body.parts_.emplace_back(std::move(text));
    } else if (part.is_object() && part.size() == 1 && part.contains("path") && part["path"].is_string()) {
      const auto path = part["path"].get<std::string>();
      auto fd = open_file(path);
      if (!fd) return std::move(fd).take_error();
      // Its length goes out before its bytes.
      struct stat info {};
      if (::fstat(fd->get(), &info) != 0) return fail(path + ": " + std::strerror(errno));
      // The size taken here is what read sends of the file: bytes added later are not sent, and a
      // file that shrank fails the read.
      body.size_ += static_cast<uint64_t>(info.st_size);
      body.parts_.emplace_back(File{path, std::move(*fd), static_cast<uint64_t>(info.st_size)});
    } else if (part.is_object() && part.size() == 1 && part.contains("stream") &&
               part["stream"].is_number_integer() && part["stream"].get<int64_t>() >= 0) {
      const auto size = part["stream"].get<uint64_t>();
      body.size_ += size;
      body.parts_.emplace_back(std::make_shared<BodyStream>(size));
    } else {
      return fail("invalid body part: " + part.dump());
    }
  }
  return body;
}

bool RequestBody::carries_content() const {
  // Text does not count: an empty body, or one of text parts only, answers false.
  return std::any_of(parts_.begin(), parts_.end(),
                     [](const Part& part) { return !std::holds_alternative<std::string>(part); });
}

std::vector<std::shared_ptr<BodyStream>> RequestBody::streams() const {
  std::vector<std::shared_ptr<BodyStream>> found;
  for (const Part& part : parts_) {
    if (const auto* stream = std::get_if<std::shared_ptr<BodyStream>>(&part)) found.push_back(*stream);
  }
  return found;
}

std::optional<size_t> RequestBody::read(char* into, size_t capacity, std::chrono::milliseconds patience) {
  // A part that yields nothing, finished or empty, moves on to the next, so empty text or a
  // zero-size file never makes read answer 0 early.
  while (part_ < parts_.size()) {
    Part& part = parts_[part_];
    std::optional<size_t> got;
    if (const auto* text = std::get_if<std::string>(&part)) {
      // Example: 10 bytes of text, offset 6, capacity 8: copies 4 bytes; the next call copies 0
      // and moves to the next part.
      got = std::min<uint64_t>(capacity, text->size() - offset_);
      std::memcpy(into, text->data() + offset_, *got);
    } else if (auto* file = std::get_if<File>(&part)) {
      const size_t wanted = std::min<uint64_t>(capacity, file->size - offset_);
      ssize_t n = 0;
      do {
        // pread at the part's own offset does not depend on the descriptor's position; wanted 0
        // means the file is done and skips the call.
        n = wanted ? ::pread(file->fd.get(), into, wanted, static_cast<off_t>(offset_)) : 0;
      } while (n < 0 && errno == EINTR);
      if (n < 0) error_ = file->path + ": " + std::strerror(errno);
      if (n == 0 && wanted) error_ = file->path + ": it became shorter while it was sent";
      if (!error_.empty()) return std::nullopt;
      got = static_cast<size_t>(n);
    } else {
      auto& stream = std::get<std::shared_ptr<BodyStream>>(part);
      // nullopt from the stream means it ended early or stalled past `patience`; its reason
      // becomes the body's.
      got = stream->read(into, capacity, patience);
      if (!got) {
        error_ = stream->reason();
        return std::nullopt;
      }
    }
    if (*got > 0) {
      offset_ += *got;
      return got;
    }
    ++part_;
    offset_ = 0;
  }
  // Reached only when every part has been consumed.
  return 0;
}

}  // namespace quelto::shell
