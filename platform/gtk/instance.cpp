/*
 * Uses a file lock to decide whether this process is the first on a data folder, and a Unix socket
 * to carry later launches to that first one. claim_or_hand_over alternates between
 * take_instance_lock and hand_over_launch until one succeeds or time runs out. The sender writes
 * one JSON line, ends its writing side and waits for the acknowledgement; on_connection, on a
 * worker thread, checks the peer's user, decodes the line and posts the arguments to the UI
 * thread. listen_for_launches deletes the socket file before binding, so it may run only in the
 * process that holds the lock.
 */
#include "platform/gtk/instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/gtk/ui_thread.h"

namespace platform::gtk {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A launch message is small: a few arguments.
constexpr size_t kMaxLaunchMessage = 64 * 1024;
// send_once compares the whole answer with this text, so both ends must change together.
constexpr const char* kAcknowledgement = "ok\n";

Error system_error(const std::string& what, int error) { return Error{what + ": " + std::strerror(error)}; }

std::optional<sockaddr_un> socket_address(const fs::path& folder) {
  const std::string path = (folder / kInstanceSocketName).string();
  sockaddr_un address{};
  // The terminating NUL must fit too: with the 108 bytes Linux gives sun_path, 107 characters pass
  // and 108 are refused.
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Waits until `fd` is ready for `events` or `until` passes.
bool wait_for(int fd, short events, Clock::time_point until) {
  // The time left is worked out anew each round, so interrupted polls do not extend the wait. A
  // remainder under one millisecond rounds to 0 and counts as passed.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    // Also true for a hang-up or socket error; the send or recv that follows then reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

Status send_once(const sockaddr_un& address, const std::string& message, Clock::time_point until) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return system_error("cannot make a socket", errno);
  // Closes the socket on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Fails at once when nobody listens on the path, which lets claim_or_hand_over retry while the
  // holder is still starting.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return system_error("cannot reach the running program", errno);
  size_t done = 0;
  while (done < message.size()) {
    if (!wait_for(fd, POLLOUT, until)) return Error{"the running program does not answer"};
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; otherwise SIGPIPE would end this
    // process.
    ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error("cannot hand over the launch", errno);
    done += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[16];
  // Reads until the peer closes, since the answer may come in pieces; the bound of 16 stops a peer
  // that keeps sending.
  while (answer.size() < 16) {
    if (!wait_for(fd, POLLIN, until)) return Error{"the running program does not answer"};
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  // A listener that turns the launch down closes without writing, so an empty answer ends here as
  // well.
  if (answer != kAcknowledgement) return Error{"the running program refused the launch"};
  return Ok();
}

// Reads one launch message from a connection, on a worker thread.
gboolean on_connection(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* on_launch = static_cast<std::function<void(std::vector<std::string>)>*>(data);
  GSocket* socket = g_socket_connection_get_socket(connection);
  // The service has two worker threads, so a silent peer must not hold one for longer than this.
  g_socket_set_timeout(socket, 5);
  GCredentials* peer = g_socket_get_credentials(socket, nullptr);
  bool same_user = peer && g_credentials_get_unix_user(peer, nullptr) == ::getuid();
  if (peer) g_object_unref(peer);
  if (!same_user) return TRUE;

  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  std::string message;
  char buffer[4096];
  // The size is tested before each read, so the message can pass the limit by up to one buffer;
  // the check after the loop refuses it then.
  while (message.size() <= kMaxLaunchMessage && message.find('\n') == std::string::npos) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    message.append(buffer, static_cast<size_t>(n));
  }
  auto args = message.size() <= kMaxLaunchMessage ? decode_launch(message) : std::nullopt;
  if (!args) return TRUE;
  // Posted before the acknowledgement is written: "ok" means the launch is queued, not that
  // on_launch has run.
  ui::post([on_launch, args = std::move(*args)]() mutable { (*on_launch)(std::move(args)); });
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, kAcknowledgement, std::strlen(kAcknowledgement), nullptr, nullptr, nullptr);
  return TRUE;
}

}  // namespace

std::string encode_launch(const std::vector<std::string>& args) {
  // Dumping escapes line breaks inside arguments, so the only raw newline is the one that ends the
  // message. Bytes that are not valid UTF-8 are replaced instead of throwing.
  return Json(args).dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
}

std::optional<std::vector<std::string>> decode_launch(std::string_view line) {
  // Checked before parsing, so that deep nesting never reaches the recursive parser.
  if (json_depth(line) > 1) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an array and is
  // refused below.
  Json parsed = Json::parse(line.begin(), line.end(), nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& arg : parsed) {
    if (!arg.is_string()) return std::nullopt;
    args.push_back(arg.get<std::string>());
  }
  return args;
}

Result<bool> take_instance_lock(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const fs::path path = folder / kInstanceLockName;
  // Never closed: the lock goes with the process. Not inherited by the web
  // processes, which may outlive it for a moment.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A file that cannot be written can still be locked, as flock accepts a read-only descriptor.
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return system_error("cannot open " + path.string(), errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  // Saved first, because close may overwrite errno.
  int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return false;
  return system_error("cannot lock " + path.string(), error);
}

Status hand_over_launch(const fs::path& folder, const std::vector<std::string>& args,
                        std::chrono::milliseconds patience) {
  auto address = socket_address(folder);
  if (!address) return Error{"the data folder's path is too long for its socket"};
  return send_once(*address, encode_launch(args), Clock::now() + patience);
}

Result<Launch> claim_or_hand_over(const fs::path& folder, const std::vector<std::string>& args,
                                  std::chrono::milliseconds patience) {
  const auto until = Clock::now() + patience;
  for (;;) {
    auto lock = take_instance_lock(folder);
    if (!lock) return lock.error();
    // The lock is tried again each round, so if the holder ends during the wait, this process
    // becomes the first.
    if (lock.value()) return Launch::First;
    Status sent = hand_over_launch(folder, args, std::chrono::seconds(5));
    if (sent) return Launch::HandedOver;
    // Tested only after a failed attempt, so even a patience of zero tries once.
    if (Clock::now() >= until) return sent.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Status listen_for_launches(const fs::path& folder, std::function<void(std::vector<std::string>)> on_launch) {
  auto address = socket_address(folder);
  if (!address) return Error{"the data folder's path is too long for its socket"};
  // Left by a program that ended without removing it; this one holds the lock.
  ::unlink(address->sun_path);
  GSocketAddress* where = g_unix_socket_address_new(address->sun_path);
  GSocketService* service = g_threaded_socket_service_new(2);
  GError* error = nullptr;
  gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service), where, G_SOCKET_TYPE_STREAM,
                                                 G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(where);
  if (!added) {
    // The message is copied into the failure before the GError is freed.
    Error failure{std::string("cannot listen for later launches: ") + (error ? error->message : "unknown error")};
    if (error) g_error_free(error);
    g_object_unref(service);
    return failure;
  }
  ::chmod(address->sun_path, 0600);
  // Both live as long as the program.
  auto* handler = new std::function<void(std::vector<std::string>)>(std::move(on_launch));
  // The "run" signal fires on a worker thread, so on_connection may block. It casts the handler
  // back to exactly this std::function type.
  g_signal_connect(service, "run", G_CALLBACK(on_connection), handler);
  g_socket_service_start(service);
  return Ok();
}

}  // namespace platform::gtk
