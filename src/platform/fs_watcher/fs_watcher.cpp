// The watcher's thread waits on the inotify descriptor (or the next poll) and
// an eventfd that wakes it for new watches and for stop. Everything the thread
// and watch() share lives under one mutex; the delivery queue has its own, so
// a consumer blocked in next() never holds up event reading.
#include "platform/fs_watcher/fs_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/fs_watcher/detail/debouncer.h"
#include "platform/fs_watcher/detail/tree_scan.h"
#include "platform/unique_fd/unique_fd.h"

namespace quillory {
namespace fs = std::filesystem;
using fs_watch_detail::Change;
using fs_watch_detail::Clock;
using fs_watch_detail::Debouncer;
using fs_watch_detail::Snapshot;
using fs_watch_detail::stamp_of;

namespace {

// IN_IGNORED, IN_UNMOUNT and IN_Q_OVERFLOW are handled below but not requested here, since the
// kernel sends them unasked.
constexpr std::uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF;

std::string errno_text(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// The separator test keeps siblings apart: for dir "/a/b", both "/a/b" and "/a/b/c" match, but
// "/a/bc" does not.
bool is_below(const fs::path& path, const fs::path& dir) {
  const std::string& p = path.native();
  const std::string& d = dir.native();
  return p == d || (p.size() > d.size() && p.compare(0, d.size(), d) == 0 && p[d.size()] == '/');
}

}  // namespace

struct FsWatcher::Impl {
  Impl(FsWatcherOptions opts, UniqueFd inotify, UniqueFd wake)
      : options(opts),
        inotify_fd(std::move(inotify)),
        wake_fd(std::move(wake)),
        debouncer(opts.debounce, opts.stall_timeout),
        polling(inotify_fd.get() < 0) {}

  // --- shared with watch() under mutex ---
  std::expected<void, std::string> add_tree(const fs::path& root, bool is_root);
  void remove_watches_under(const fs::path& dir);
  void switch_to_polling();
  void handle_event(const inotify_event& event, Clock::time_point now);
  void handle_dir_event(const fs::path& path, std::uint32_t mask, Clock::time_point now);
  void read_events();
  void poll_roots(Clock::time_point now);
  int timeout_ms(Clock::time_point now) const;

  // --- delivery ---
  void deliver(FsWatchBatch batch);
  void close_channel();
  // The eventfd is non-blocking. A write fails with EAGAIN only when the counter is full, and then
  // the descriptor is already readable, so the thread wakes anyway and the result can be ignored.
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd.get(), &one, sizeof one);
  }
  void run(std::stop_token stop);

  FsWatcherOptions options;
  UniqueFd inotify_fd;
  UniqueFd wake_fd;

  mutable std::mutex mutex;
  Debouncer debouncer;
  // Goes from false to true at most once, when the watch limit is hit; nothing switches it back.
  bool polling;
  std::vector<fs::path> roots;
  // Inverse of path_wds. Events arrive by descriptor, while removals work by path, so both maps
  // must change together.
  std::unordered_map<int, fs::path> wd_paths;
  std::unordered_map<fs::path, int> path_wds;
  std::unordered_map<fs::path, Snapshot> snapshots;
  Clock::time_point next_poll{};

  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<FsWatchBatch> queue;
  bool closed = false;

  // Declared last so that it is destroyed first, while the mutexes and queues the thread uses
  // still exist.
  std::jthread thread;
};

// Adding a directory twice is harmless, as inotify returns the existing descriptor for it. A new
// root must already be in `roots`, because the switch to polling takes snapshots only of what is
// listed there.
std::expected<void, std::string> FsWatcher::Impl::add_tree(const fs::path& top, bool is_root) {
  for (const fs::path& dir : fs_watch_detail::directories_below(top)) {
    const bool root_dir = is_root && dir == top;
    // Only a root may itself be a symbolic link; below it, a directory swapped for a link after
    // the listing is not followed.
    const std::uint32_t mask = kDirMask | (root_dir ? 0u : std::uint32_t{IN_DONT_FOLLOW});
    const int wd = ::inotify_add_watch(inotify_fd.get(), dir.c_str(), mask);
    if (wd < 0) {
      const int err = errno;
      if (err == ENOSPC || err == ENOMEM) {
        // The user's watch limit is reached: keep following every tree by polling.
        switch_to_polling();
        return {};
      }
      if (root_dir) return std::unexpected(errno_text("Cannot watch " + dir.string(), err));
      continue;  // an unreadable or vanished subdirectory: the rest is still watched
    }
    wd_paths[wd] = dir;
    path_wds[dir] = wd;
  }
  return {};
}

// Needed for directories moved away as well as deleted ones: an inotify watch follows the inode,
// so a moved directory would go on reporting under its old path.
void FsWatcher::Impl::remove_watches_under(const fs::path& dir) {
  for (auto it = path_wds.begin(); it != path_wds.end();) {
    if (is_below(it->first, dir)) {
      ::inotify_rm_watch(inotify_fd.get(), it->second);
      wd_paths.erase(it->second);
      it = path_wds.erase(it);
    } else {
      ++it;
    }
  }
}

// The snapshots taken here are the baseline, so the first poll reports only what differs from this
// moment. Must be called with the mutex held, like the other members that touch the watch maps.
void FsWatcher::Impl::switch_to_polling() {
  for (const auto& [wd, path] : wd_paths) ::inotify_rm_watch(inotify_fd.get(), wd);
  wd_paths.clear();
  path_wds.clear();
  polling = true;
  for (const fs::path& root : roots) snapshots[root] = fs_watch_detail::snapshot_tree(root);
  next_poll = Clock::now() + options.poll_interval;
}

// Covers only arrival and departure of a directory. Other directory events, such as attribute
// changes, match neither branch and report nothing.
void FsWatcher::Impl::handle_dir_event(const fs::path& path, std::uint32_t mask,
                                       Clock::time_point now) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) {
    // Watch it before listing it, so that nothing written in between is lost.
    if (!polling) (void)add_tree(path, false);
    debouncer.touch(path, Change::touched, now, stamp_of(path));
    // Entries created before the watch was in place sent no event, so they are listed by hand. One
    // that is also seen through an event is merged by the debouncer, which keeps a single entry
    // per path.
    for (const fs::path& entry : fs_watch_detail::entries_below(path)) {
      debouncer.touch(entry, Change::touched, now, stamp_of(entry));
    }
  } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
    remove_watches_under(path);
    debouncer.touch(path, Change::removed, now);
  }
}

void FsWatcher::Impl::handle_event(const inotify_event& event, Clock::time_point now) {
  // Tested before the lookup because an overflow event carries descriptor -1 and belongs to no
  // directory. It goes straight to the consumer without a quiet period.
  if (event.mask & IN_Q_OVERFLOW) {
    deliver({{}, "inotify event queue overflowed; changes may have been missed", true});
    return;
  }
  const auto found = wd_paths.find(event.wd);
  // Events already queued when a watch was dropped still arrive; their descriptor is no longer
  // known and they are ignored.
  if (found == wd_paths.end()) return;
  if (event.mask & IN_UNMOUNT) {
    // Every watched directory of the unmounted file system hears this; by now
    // only the one it was mounted on still exists.
    struct stat st {};
    if (::stat(found->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      deliver({{}, {}, false, {found->second}});
    }
    return;
  }
  if (event.mask & IN_IGNORED) {
    const auto by_path = path_wds.find(found->second);
    // The path may have been watched again meanwhile: if it now maps to descriptor 7, a late
    // notice for descriptor 3 must not erase that mapping.
    if (by_path != path_wds.end() && by_path->second == event.wd) path_wds.erase(by_path);
    wd_paths.erase(found);
    return;
  }
  if (event.mask & IN_DELETE_SELF) return;  // its parent reports the deletion
  // A name is present only when the event concerns an entry of the directory; without one it
  // concerns the directory itself.
  const fs::path path = event.len > 0 ? found->second / event.name : found->second;
  if (event.mask & IN_ISDIR) {
    handle_dir_event(path, event.mask, now);
  } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
    debouncer.touch(path, Change::removed, now);
  } else if (event.mask & IN_CLOSE_WRITE) {
    // The stamp taken at close is what the quiet-period expiry compares against, so an unchanged
    // file is released at the first expiry.
    debouncer.touch(path, Change::closed, now, stamp_of(path));
  } else if (event.mask & IN_MODIFY) {
    debouncer.touch(path, Change::written, now);
  } else if (event.mask & IN_CREATE) {
    // A new regular file has its writer open; links and special files have none.
    struct stat st {};
    const bool regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    debouncer.touch(path, regular ? Change::written : Change::touched, now, stamp_of(path));
  } else {
    debouncer.touch(path, Change::touched, now, stamp_of(path));
  }
}

void FsWatcher::Impl::read_events() {
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(inotify_fd.get(), buffer.data(), buffer.size());
    if (n <= 0) return;  // EAGAIN: drained
    const Clock::time_point now = Clock::now();
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      handle_event(*event, now);
      // `len` counts the name with its padding, so it leads exactly to the next header: a 16-byte
      // header with len 16 advances by 32.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Compares a fresh walk with the last one. New or differing entries count as touched and missing
// ones as removed, then the fresh walk becomes the baseline. Polling cannot see writers open or
// close, so completeness rests on the stamp alone.
void FsWatcher::Impl::poll_roots(Clock::time_point now) {
  for (const fs::path& root : roots) {
    Snapshot fresh = fs_watch_detail::snapshot_tree(root);
    Snapshot& old = snapshots[root];
    for (const auto& [path, entry] : fresh) {
      const auto before = old.find(path);
      if (before == old.end() || !(before->second == entry)) {
        debouncer.touch(path, Change::touched, now, entry.stamp);
      }
    }
    for (const auto& [path, entry] : old) {
      if (!fresh.contains(path)) debouncer.touch(path, Change::removed, now);
    }
    old = std::move(fresh);
  }
}

int FsWatcher::Impl::timeout_ms(Clock::time_point now) const {
  std::optional<Clock::time_point> deadline = debouncer.next_deadline();
  const bool poll_due = polling && !roots.empty();
  if (poll_due && (!deadline || next_poll < *deadline)) deadline = next_poll;
  // Nothing pending and nothing to poll: poll() takes -1 as wait until a descriptor is ready.
  if (!deadline) return -1;
  if (*deadline <= now) return 0;
  // Rounded up, since truncating a remaining 0.4 ms to 0 would make the loop spin until the
  // deadline passed.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
  // The cap keeps the value within int. With 90 s left, the thread wakes after 60 s, finds nothing
  // due and waits again for the remaining 30 s.
  return static_cast<int>(std::min<std::int64_t>(wait.count(), 60'000));
}

void FsWatcher::Impl::deliver(FsWatchBatch batch) {
  {
    std::lock_guard lock(queue_mutex);
    if (closed) return;
    queue.push_back(std::move(batch));
  }
  queue_cv.notify_one();
}

// Batches not yet taken are discarded. All waiters are woken, since each must see that the channel
// is closed.
void FsWatcher::Impl::close_channel() {
  {
    std::lock_guard lock(queue_mutex);
    closed = true;
    queue.clear();
  }
  queue_cv.notify_all();
}

// Holds the mutex to compute the timeout and to process events, but not while waiting or
// delivering, so watch() is not blocked by an idle thread.
void FsWatcher::Impl::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    int timeout;
    {
      std::lock_guard lock(mutex);
      timeout = timeout_ms(Clock::now());
    }
    std::array<pollfd, 2> fds{pollfd{wake_fd.get(), POLLIN, 0},
                              pollfd{inotify_fd.get(), POLLIN, 0}};
    const nfds_t count = inotify_fd.get() >= 0 ? 2 : 1;
    if (::poll(fds.data(), count, timeout) < 0 && errno != EINTR) {
      deliver({{}, errno_text("Watcher wait failed", errno)});
      break;
    }
    if (stop.stop_requested()) break;
    if (fds[0].revents & POLLIN) {
      std::uint64_t value;
      // Reading resets the counter to 0, so several wakes collapse into one and the next poll()
      // can sleep again.
      [[maybe_unused]] auto n = ::read(wake_fd.get(), &value, sizeof value);
    }
    std::vector<fs::path> ready;
    {
      std::lock_guard lock(mutex);
      // Events are read before the sweep so that a change that just arrived extends its path's
      // deadline before readiness is judged.
      if (count == 2 && (fds[1].revents & POLLIN)) read_events();
      const Clock::time_point now = Clock::now();
      if (polling && !roots.empty() && now >= next_poll) {
        poll_roots(now);
        next_poll = now + options.poll_interval;
      }
      ready = debouncer.take_ready(now, stamp_of);
    }
    if (!ready.empty()) deliver({std::move(ready), {}});
  }
}

std::expected<std::unique_ptr<FsWatcher>, std::string> FsWatcher::create(FsWatcherOptions options) {
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return std::unexpected(errno_text("Cannot create eventfd", errno));
  // Without inotify (no kernel support, or the instance limit reached) the
  // watcher polls instead of failing.
  UniqueFd inotify(options.force_polling ? -1 : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  auto impl = std::make_unique<Impl>(options, std::move(inotify), std::move(wake));
  // The thread keeps a plain pointer; it stays valid when the unique_ptr moves, because the Impl
  // itself does not.
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw](std::stop_token stop) { raw->run(stop); });
  return std::unique_ptr<FsWatcher>(new FsWatcher(std::move(impl)));
}

FsWatcher::FsWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FsWatcher::~FsWatcher() {
  stop();
  // Joined before Impl's members go away, since the thread may still be finishing a pass over
  // them.
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::expected<void, std::string> FsWatcher::watch(const fs::path& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0)
    return std::unexpected(errno_text("Cannot watch " + root.string(), errno));
  {
    std::lock_guard lock(impl_->mutex);
    // Listed before the watches are added, so that a switch to polling inside add_tree includes
    // this root; a failure takes it off again.
    impl_->roots.push_back(root);
    if (impl_->polling) {
      impl_->snapshots[root] = fs_watch_detail::snapshot_tree(root);
      impl_->next_poll = Clock::now() + impl_->options.poll_interval;
    } else if (auto added = impl_->add_tree(root, true); !added) {
      impl_->roots.pop_back();
      return added;
    }
  }
  // The thread may be asleep with a timeout computed before this root existed; waking it makes it
  // compute a new one.
  impl_->wake();
  return {};
}

std::optional<FsWatchBatch> FsWatcher::next() { return try_next(std::chrono::milliseconds::max()); }

std::optional<FsWatchBatch> FsWatcher::try_next(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->queue_mutex);
  const auto ready = [&] { return impl_->closed || !impl_->queue.empty(); };
  // The maximum stands for waiting without limit. Passing it to wait_for would overflow when added
  // to the current time.
  if (wait == std::chrono::milliseconds::max()) {
    impl_->queue_cv.wait(lock, ready);
  } else if (!impl_->queue_cv.wait_for(lock, wait, ready)) {
    return std::nullopt;
  }
  // An empty result thus means either that the wait ran out or that the watcher was stopped.
  if (impl_->closed) return std::nullopt;
  FsWatchBatch batch = std::move(impl_->queue.front());
  impl_->queue.pop_front();
  return batch;
}

void FsWatcher::stop() {
  // The stop request must precede the wake: otherwise the thread could consume the wake, see no
  // request and go back to sleep.
  impl_->thread.request_stop();
  impl_->wake();
  impl_->close_channel();
}

bool FsWatcher::polling() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->polling;
}

}  // namespace quillory
