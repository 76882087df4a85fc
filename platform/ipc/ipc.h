// The shell's side of the page <-> back-end contract, free of GTK and WebKit so that the back end and its
// tests can use it without a window. The GTK implementation lives in the rest of this folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

using Json = nlohmann::ordered_json;  // keys keep the order the records give them

// An ordered stream of byte messages from the back end to one page. Thread-safe; messages reach the
// page in the order `send` was called.
class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  virtual std::uint32_t id() const = 0;
  // Queues one message. Returns false once the page side is gone (window closed or page reloaded).
  virtual bool send(std::span<const std::uint8_t> bytes) = 0;
};

// Answers one pending page call. Thread-safe; only the first answer counts, later ones are dropped.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const Json& value) = 0;
  virtual void reject(const std::string& reason) = 0;
};

// What the back end may ask of the running shell. Thread-safe: any thread may emit.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to every window; a window that cannot take it is skipped. Never throws: an event that
  // cannot be sent is dropped, since what it reports has happened either way.
  virtual void emit(const std::string& event, const Json& payload) noexcept = 0;
  // The image on the system clipboard encoded as PNG; none when the clipboard holds no image.
  // Called on the main thread only (synchronous commands run there).
  virtual std::optional<std::vector<std::uint8_t>> clipboard_image_png() = 0;
};

// One call from a page, as the shell hands it to the command dispatcher.
struct Invocation {
  std::string command;
  Json args;                  // the page's argument object; anything but an object reads as empty
  std::string window_label;   // "main" or "pane-" + pane id
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<Responder> responder;
  // Turns a channel reference sent by the calling page into its live channel; null when the value
  // is not a channel reference of that page.
  std::function<std::shared_ptr<ByteChannel>(const Json&)> resolve_channel;
};

}  // namespace platform
