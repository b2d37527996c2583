// One running program per data directory. The first start holds a lock on a file in that
// directory for as long as it runs and listens on a socket beside it; a later start finds the
// lock held, asks the running program through the socket to show itself, and ends. The lock, not
// the socket, is what keeps a second engine off the directory: it holds whatever the session,
// the bus or the terminal the starts came from, and the system drops it when the holder ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "common/file_descriptor.h"
#include "common/result.h"

namespace quelto::shell {

class SingleInstance {
 public:
  // Takes the lock of `dir` (made 0700 when missing), or hands over to the program that holds it
  // and answers nullptr. Fails when the lock cannot be taken and its holder does not answer.
  // A directory that cannot be made is left to whoever uses it next, which reports why.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Calls `handler` on the main loop each time a later start hands over (none before this).
  void on_second_start(std::function<void()> handler);

 private:
  SingleInstance(FileDescriptor lock, FileDescriptor listener, std::filesystem::path socket);

  FileDescriptor lock_;
  FileDescriptor listener_;
  std::filesystem::path socket_;
  unsigned watch_ = 0;
  std::function<void()> handler_;
};

}  // namespace quelto::shell
