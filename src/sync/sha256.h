// Streamed SHA-256 with lower-case hexadecimal output: contents are hashed chunk by chunk,
// never held whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quelto::sync {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // Starts over, as if nothing had been hashed.
  void reset();
  // The 64 hexadecimal characters of the digest of everything given since the last reset.
  std::string hex_digest() const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quelto::sync
