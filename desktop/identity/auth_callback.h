// The loopback sign-in callback: the page on the user's own machine that the identity service's sign-in
// redirects the browser to at its end. Each listener is one-shot: it answers one request to the callback
// path with a finished page, hands the raw query string of that request to the interface as the event
// "quorvane-id://callback" {query}, and closes. Nothing here reads the authorisation code or keeps a
// token, and neither the query nor the request ever reaches the log.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "desktop/dispatch/dispatcher.h"
#include "platform/ipc/ipc.h"

namespace desktop::auth_callback {

// Tried in this order; at most three sign-ins can wait at once.
inline constexpr std::array<std::uint16_t, 3> kCandidatePorts = {43110, 43111, 43112};
inline constexpr std::string_view kCallbackPath = "/auth/callback";
inline constexpr char kCallbackEvent[] = "quorvane-id://callback";
inline constexpr std::chrono::milliseconds kListenerTimeLimit = std::chrono::seconds(300);
inline constexpr std::size_t kRequestBufferSize = 8192;

// A bound and listening TCP socket on 127.0.0.1. Move-only; closes the socket when destroyed.
class Listener {
 public:
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { close(); }

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  void close();

 private:
  int fd_;
  std::uint16_t port_;
};

// Binds the first of `ports` that is free on 127.0.0.1; fails with
// "all Quorvane sign-in ports are in use" when none is.
core::Result<Listener> bind_first_free(std::span<const std::uint16_t> ports);

// The serving task: answers requests one at a time until one reaches the callback path (then emits the
// event once) or `time_limit` passes, and closes the listener in every case. Blocks until then.
void start(Listener listener, std::shared_ptr<platform::AppHandle> app,
           std::chrono::milliseconds time_limit = kListenerTimeLimit);

// Binds a listener and serves it on a thread of its own; answers the bound port at once.
core::Result<std::uint16_t> listen(std::span<const std::uint16_t> ports, std::shared_ptr<platform::AppHandle> app,
                                   std::chrono::milliseconds time_limit = kListenerTimeLimit);

// The pixel goose of the answer page, as one line of SVG.
std::string goose_svg();

// The answer page, built once per process on first use. Thread-safe.
const std::string& success_page();

// Command `auth_callback_listen` → the bound port, or the error when all three are busy.
CommandResult auth_callback_listen(CommandContext& context);

}  // namespace desktop::auth_callback

namespace desktop {
void register_auth_callback_commands(CommandRegistry& registry);
}  // namespace desktop
