#include "desktop/hooks/hook_watcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/log.h"
#include "core/utf8_lossy.h"
#include "desktop/agents/agent_session.h"

namespace desktop::hooks {
namespace {

constexpr std::size_t kReadChunk = 1u << 20;
// The bytes just before the read offset, compared at each pass: a file truncated and regrown past the
// offset between two passes shows other bytes there.
constexpr std::size_t kTailCheck = 64;

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether brackets outside strings nest deeper than the limit (checked before parsing, so the parser
// never sees a pathological line).
bool nested_too_deeply(std::string_view line) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kHookNestingLimit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string read_at(int fd, std::size_t length, std::uint64_t offset) {
  std::string bytes(length, '\0');
  ssize_t got = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

}  // namespace

struct HookWatcher::Followed {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t offset = 0;  // lines before it are consumed
  std::string tail;          // the bytes just before `offset`
  bool skipping = false;     // inside an over-long line, consumed up to `offset`
  std::vector<char> buffer = std::vector<char>(kReadChunk);

  ~Followed() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<core::AgentStatus> status_for_event(std::string_view event) {
  if (event == "UserPromptSubmit") return core::AgentStatus::working;
  if (event == "SessionStart" || event == "Stop") return core::AgentStatus::idle;
  if (event == "Notification") return core::AgentStatus::awaiting_input;
  return std::nullopt;
}

HookWatcher::HookWatcher(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<PaneRegistry> panes,
                         std::filesystem::path file, std::chrono::milliseconds interval)
    : app_(std::move(app)), panes_(std::move(panes)), file_(std::move(file)), interval_(interval) {}

HookWatcher::~HookWatcher() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void HookWatcher::start() {
  open_at_end();
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void HookWatcher::open_at_end() {
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  // O_EXCL: an existing file is never truncated or replaced.
  int created = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (created >= 0) ::close(created);

  int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // followed from its start once it appears
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return;
  }
  followed_ = std::make_unique<Followed>();
  followed_->fd = fd;
  followed_->device = info.st_dev;
  followed_->inode = info.st_ino;
  followed_->offset = static_cast<std::uint64_t>(info.st_size);
  followed_->tail = read_at(fd, std::min<std::uint64_t>(kTailCheck, followed_->offset),
                            followed_->offset - std::min<std::uint64_t>(kTailCheck, followed_->offset));
}

void HookWatcher::run(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(wake_lock_);
      // Woken early only by a stop request.
      if (wake_.wait_for(lock, stop, interval_, [&stop] { return stop.stop_requested(); })) return;
    }
    pass();
  }
}

PassCounts HookWatcher::pass() {
  PassCounts counts;
  forwarded_in_pass_ = 0;
  follow_current_file(counts);
  if (counts.bad > 0 || counts.unmatched > 0 || counts.unforwarded > 0) {
    core::log("quorvane_desktop_lib::hooks")
        .info("hook lines: {} read, {} skipped as malformed, {} with no pane or event to act on, {} not forwarded",
              counts.lines, counts.bad, counts.unmatched, counts.unforwarded);
  }
  return counts;
}

void HookWatcher::follow_current_file(PassCounts& counts) {
  struct stat on_disk {};
  const bool present = ::stat(file_.c_str(), &on_disk) == 0;
  if (followed_ && present && (on_disk.st_dev != followed_->device || on_disk.st_ino != followed_->inode)) {
    // Rotated or replaced: what was still appended to the old file first, then the new one from its start.
    read_new_lines(counts, true);
    followed_.reset();
  }
  if (!followed_) {
    if (!present) return;
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      ::close(fd);
      return;
    }
    followed_ = std::make_unique<Followed>();
    followed_->fd = fd;
    followed_->device = info.st_dev;
    followed_->inode = info.st_ino;
  }
  read_new_lines(counts, false);
}

void HookWatcher::read_new_lines(PassCounts& counts, bool whole_tail) {
  Followed& file = *followed_;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return;
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length < file.offset || read_at(file.fd, file.tail.size(), file.offset - file.tail.size()) != file.tail) {
    file.offset = 0;  // truncated (and perhaps regrown): the file starts over
    file.tail.clear();
    file.skipping = false;
  }
  if (length == file.offset && !whole_tail) return;

  std::string carry;  // the start of a line whose end is in a later chunk
  std::uint64_t at = file.offset;
  for (;;) {
    ssize_t got = ::pread(file.fd, file.buffer.data(), file.buffer.size(), static_cast<off_t>(at));
    if (got <= 0) break;  // the end, or a read failure: the next pass tries again from the offset
    std::string_view data(file.buffer.data(), static_cast<std::size_t>(got));
    const std::uint64_t chunk_start = at;
    at += static_cast<std::uint64_t>(got);
    std::size_t from = 0;
    while (from < data.size()) {
      std::size_t newline = data.find('\n', from);
      if (newline == std::string_view::npos) {
        if (file.skipping) {
          file.offset = at;
        } else {
          carry.append(data.substr(from));
          if (carry.size() > kHookLineLimit) {
            ++counts.bad;
            carry.clear();
            file.skipping = true;
            file.offset = at;
          }
        }
        break;
      }
      std::string_view piece = data.substr(from, newline - from);
      from = newline + 1;
      file.offset = chunk_start + from;
      ++counts.lines;
      if (file.skipping) {
        file.skipping = false;
      } else if (carry.empty()) {
        handle_line(piece, counts);
      } else {
        carry.append(piece);
        handle_line(carry, counts);
        carry.clear();
      }
    }
  }
  if (whole_tail && (!carry.empty() || file.skipping)) ++counts.bad;  // a last line that will never end
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(kTailCheck, file.offset));
  file.tail = read_at(file.fd, tail, file.offset - tail);
}

void HookWatcher::handle_line(std::string_view line, PassCounts& counts) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kHookLineLimit || !core::is_utf8(line)) {
    ++counts.bad;
    return;
  }
  line = trim(line);
  if (line.empty() || nested_too_deeply(line)) {
    ++counts.bad;
    return;
  }
  platform::Json value = platform::Json::parse(line, nullptr, false);
  if (value.is_discarded()) {
    ++counts.bad;
    return;
  }
  std::optional<core::AgentStatus> status;
  const platform::Json* pane_id = nullptr;
  if (value.is_object()) {
    auto pane = value.find("pane_id");
    auto event = value.find("event");
    if (pane != value.end() && pane->is_string() && event != value.end() && event->is_string()) {
      pane_id = &*pane;
      status = status_for_event(event->get_ref<const std::string&>());
    }
  }
  if (status) {
    apply_hook_status(pane_id->get<std::string>(), *status, counts);
  } else {
    ++counts.unmatched;
  }
  if (forwarded_in_pass_ < kForwardsPerPass) {
    ++forwarded_in_pass_;
    app_->emit("hook://event", value);
  } else {
    ++counts.unforwarded;
  }
}

// Registry lock, then the pane's status lock, both held while the change is announced. The hook's mark
// on the cell tells the pane's quiet rule that this status is not its detector's to take back.
void HookWatcher::apply_hook_status(const std::string& pane_id, core::AgentStatus status, PassCounts& counts) {
  const bool live = panes_->visit(pane_id, [&](const std::string&, const PaneEntry& pane) {
    StatusCell& cell = *pane.status;
    std::lock_guard status_lock(cell.lock);
    ++cell.hook_sets;
    if (cell.status == status) return;
    cell.status = status;
    app_->emit(status_event_name(pane_id), status_event(pane_id, status));
  });
  if (!live) ++counts.unmatched;
}

void spawn_watcher(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<PaneRegistry> panes) {
  // One for the life of the process; never destroyed, so its thread outlives every caller.
  static auto* watcher = new HookWatcher(std::move(app), std::move(panes),
                                         agent_session::home() / ".quorvane" / "hooks.jsonl");
  static std::once_flag started;
  std::call_once(started, [] { watcher->start(); });
}

}  // namespace desktop::hooks
