#include "shell/single_instance.h"

#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "common/private_paths.h"

namespace quelto::shell {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLockName = "instance.lock";
constexpr std::string_view kSocketName = "instance.sock";
// What the running program answers a later start: it has shown its window.
constexpr std::string_view kShown = "shown\n";
// How long a later start keeps trying: the running program may be between taking the lock and
// listening, or on its way out.
constexpr auto kHandOverLimit = 5s;
constexpr auto kRetryPause = 100ms;
// A running program answers at once; one that does not within this is taken as not answering.
constexpr timeval kAnswerLimit = {2, 0};

// A path longer than a socket address holds (a deep home) is reached through the open
// directory instead, whose descriptor names it in a few bytes.
struct SocketAddress {
  sockaddr_un address{};
  FileDescriptor directory;
};

std::optional<SocketAddress> socket_address(const std::filesystem::path& socket) {
  SocketAddress out;
  out.address.sun_family = AF_UNIX;
  std::string path = socket.string();
  if (path.size() >= sizeof out.address.sun_path) {
    out.directory = FileDescriptor(::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.directory) return std::nullopt;
    path = "/proc/self/fd/" + std::to_string(out.directory.get()) + "/" + socket.filename().string();
  }
  std::memcpy(out.address.sun_path, path.c_str(), path.size() + 1);
  return out;
}

// True when the program that holds the lock answered that it has shown itself.
bool ask_to_show(const std::filesystem::path& socket) {
  auto address = socket_address(socket);
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!address || !fd) return false;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &kAnswerLimit, sizeof kAnswerLimit);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), sizeof address->address) != 0)
    return false;
  std::string answer;
  char buffer[16];
  for (ssize_t n; answer.size() < kShown.size() && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<size_t>(n));
  return answer == kShown;
}

// The socket later starts ask through; an empty descriptor (with a warning) when it cannot be
// made: the program then runs alone all the same, and later starts end without showing it.
FileDescriptor listen_on(const std::filesystem::path& socket) {
  auto address = socket_address(socket);
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // Left by a program that ended without its exit sequence; whoever holds the lock owns the name.
  ::unlink(socket.c_str());
  if (!address || !fd ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), sizeof address->address) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    g_warning("%s: %s; a later start cannot show this window", socket.c_str(), std::strerror(errno));
    return {};
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& dir) {
  if (!make_private_dir(dir)) return std::unique_ptr<SingleInstance>(new SingleInstance({}, {}, {}));
  const auto lock_file = dir / kLockName;
  const auto socket = dir / kSocketName;
  FileDescriptor lock(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return fail("instance lock " + lock_file.string() + ": " + std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      FileDescriptor listener = listen_on(socket);
      return std::unique_ptr<SingleInstance>(
          new SingleInstance(std::move(lock), std::move(listener), socket));
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return fail("instance lock " + lock_file.string() + ": " + std::strerror(errno));
    if (ask_to_show(socket)) return std::unique_ptr<SingleInstance>();
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("the program already runs on " + dir.string() + " and does not answer");
    std::this_thread::sleep_for(kRetryPause);
  }
}

SingleInstance::SingleInstance(FileDescriptor lock, FileDescriptor listener, std::filesystem::path socket)
    : lock_(std::move(lock)), listener_(std::move(listener)), socket_(std::move(socket)) {
  if (!listener_) return;
  watch_ = g_unix_fd_add(
      listener_.get(), G_IO_IN,
      +[](int fd, GIOCondition, gpointer self) -> gboolean {
        auto* instance = static_cast<SingleInstance*>(self);
        for (int peer; (peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          if (instance->handler_) instance->handler_();
          ::send(peer, kShown.data(), kShown.size(), MSG_NOSIGNAL);
          ::close(peer);
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

SingleInstance::~SingleInstance() {
  if (watch_) g_source_remove(watch_);
  // The lock goes with its descriptor, after the name: a start in between waits for the lock.
  if (listener_) ::unlink(socket_.c_str());
}

void SingleInstance::on_second_start(std::function<void()> handler) { handler_ = std::move(handler); }

}  // namespace quelto::shell
