#include "mcp/server.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kg/client/pg_url.h"
#include "mcp/log.h"
#include "mcp/protocol.h"

namespace mcp {
namespace {

// A line longer than this is skipped (answered as unreadable) instead of growing memory without bound.
constexpr std::size_t kLineCap = 16u << 20;

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? byte : byte & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3f);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

class LineReader {
 public:
  enum class Status { line, too_long, end, error };

  Status next(std::string& line) {
    line.clear();
    bool overflowed = false;
    while (true) {
      if (start_ < buffer_.size()) {
        std::size_t end = buffer_.find('\n', start_);
        std::size_t stop = end == std::string::npos ? buffer_.size() : end + 1;
        if (!overflowed) line.append(buffer_, start_, stop - start_);
        start_ = stop;
        if (line.size() > kLineCap) {
          overflowed = true;
          line.clear();
        }
        if (end != std::string::npos) return overflowed ? Status::too_long : Status::line;
      }
      buffer_.clear();
      start_ = 0;
      buffer_.resize(1 << 16);
      ssize_t got = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) {
        buffer_.clear();
        continue;
      }
      if (got < 0) {
        error_ = std::strerror(errno);
        return Status::error;
      }
      buffer_.resize(static_cast<std::size_t>(got));
      if (got == 0) {
        if (overflowed) return Status::too_long;
        return line.empty() ? Status::end : Status::line;
      }
    }
  }
  const std::string& error() const { return error_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  std::string error_;
};

bool write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      std::fprintf(stderr, "Error: %s\n", std::strerror(errno));
      return false;
    }
    if (put == 0) {
      std::fputs("Error: failed to write whole buffer\n", stderr);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

std::string graph_url_from_environment() {
  if (const char* url = std::getenv("QUORVANE_KG_URL"); url != nullptr && valid_utf8(url)) return url;
  const char* port = std::getenv("QUORVANE_GRAPH_PORT");
  const char* data = std::getenv("QUORVANE_DATA_DIR");
  const char* home = std::getenv("HOME");
  std::string folder = data != nullptr && *data != '\0' ? std::string(data)
                                                        : std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.quorvane";
  return "postgres://quorvane@127.0.0.1:" + std::string(port != nullptr && *port != '\0' ? port : "15432") +
         "/quorvane_kg?passfile=" + kg::percent_encode(folder + "/graph-engine/passfile");
}

int serve(const std::string& url) {
  std::signal(SIGPIPE, SIG_IGN);
  auto parsed = kg::parse_pg_url(url);
  if (!parsed) {
    std::fprintf(stderr, "Error: %s\n", parsed.error().message.c_str());
    return 1;
  }
  auto pool = kg::Pool::create(*parsed);
  log(LogLevel::info, "quorvane-mcp ready (Quorvane Graph at " + kg::redact_url(url) + ")");
  LineReader reader;
  std::string line;
  while (true) {
    auto status = reader.next(line);
    if (status == LineReader::Status::end) return 0;
    if (status == LineReader::Status::error) {
      std::fprintf(stderr, "Error: %s\n", reader.error().c_str());
      return 1;
    }
    std::optional<std::string> response;
    if (status == LineReader::Status::too_long) {
      log(LogLevel::warn, "invalid JSON-RPC: line longer than 16 MiB skipped");
      response = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":"line longer than 16 MiB"}})";
    } else {
      if (!valid_utf8(line)) {
        std::fputs("Error: stream did not contain valid UTF-8\n", stderr);
        return 1;
      }
      std::string_view request = trim(line);
      if (request.empty()) continue;
      response = handle_message(request, *pool);
    }
    if (response && !write_all(*response + "\n")) return 1;
  }
}

}  // namespace mcp
