/*
 * Lets one process per data directory act as primary and passes later starts on to it. acquire
 * tries the file lock and returns either a primary that keeps the locked descriptor or a secondary
 * that has already tried to contact the primary's socket. The primary then calls listen, which
 * binds that socket and runs the callback for each incoming connection. The lock alone decides the
 * role; the socket only carries the request, so its failures never change who is primary.
 */
#include "platform/webview/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log_sink/log_sink.h"

namespace quillory::webview {
namespace {

constexpr char kLockName[] = "quillory.lock";
constexpr char kSocketName[] = "quillory.sock";

// Asks the running instance to show itself; best effort.
void notify_primary(const std::filesystem::path& socket_path) {
  // Every GIO error is dropped here: with nobody listening the connection is null and the request
  // is simply lost, and acquire still returns a secondary.
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  if (connection != nullptr) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, "show\n", 5, nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  g_object_unref(address);
  g_object_unref(client);
}

}  // namespace

// The "incoming" handler holds a raw pointer to this object, so it lives on the heap at a fixed
// address. The destructor body shuts the service down before on_activate is destroyed.
struct SingleInstance::Listener {
  GSocketService* service = nullptr;
  std::function<void()> on_activate;
  ~Listener() {
    if (service != nullptr) {
      g_socket_service_stop(service);
      g_socket_listener_close(G_SOCKET_LISTENER(service));
      g_object_unref(service);
    }
  }
};

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    const std::filesystem::path& dir) {
  const auto lock_path = dir / kLockName;
  // Close-on-exec matters because a child that inherited the descriptor would keep the flock held
  // after this process ended.
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(lock_path.string() + ": " + std::strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return std::unique_ptr<SingleInstance>(new SingleInstance(fd, Role::primary, dir));
  }
  // Saved at once, since close may overwrite errno. EWOULDBLOCK means that another holder has the
  // lock; other values are real failures.
  const int error = errno;
  close(fd);
  if (error != EWOULDBLOCK)
    return std::unexpected(lock_path.string() + ": " + std::strerror(error));
  notify_primary(dir / kSocketName);
  return std::unique_ptr<SingleInstance>(new SingleInstance(-1, Role::secondary, dir));
}

SingleInstance::SingleInstance(int lock_fd, Role role, std::filesystem::path dir)
    : lock_fd_(lock_fd), role_(role), dir_(std::move(dir)) {}

SingleInstance::~SingleInstance() {
  // The listener goes first, so it is closed before the lock is released and another start can
  // become primary. A secondary has -1 here and nothing to close.
  listener_.reset();
  if (lock_fd_ >= 0) close(lock_fd_);
}

void SingleInstance::listen(std::function<void()> on_activate) {
  if (role_ != Role::primary) return;
  const auto socket_path = dir_ / kSocketName;
  // A socket file left by a crashed run; we hold the lock, so it is stale.
  unlink(socket_path.c_str());
  auto listener = std::make_unique<Listener>();
  listener->on_activate = std::move(on_activate);
  listener->service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GError* error = nullptr;
  const bool added = g_socket_listener_add_address(G_SOCKET_LISTENER(listener->service), address,
                                                   G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                                   nullptr, nullptr, &error);
  g_object_unref(address);
  // On failure listener_ stays as it was and the lock stays held: later starts still become
  // secondaries, but their requests go unanswered.
  if (!added) {
    platform_log::report(platform_log::Level::warn, std::string("cannot listen for later starts: ") + error->message);
    g_error_free(error);
    return;
  }
  chmod(socket_path.c_str(), 0600);
  g_signal_connect(listener->service, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer data) {
                     // The connection itself is the signal; the "show" text is not read.
                     auto* self = static_cast<Listener*>(data);
                     // Whatever a later start sends, it only ever asks for the window.
                     if (self->on_activate) self->on_activate();
                     return FALSE;
                   }),
                   listener.get());
  g_socket_service_start(listener->service);
  listener_ = std::move(listener);
}

}  // namespace quillory::webview
