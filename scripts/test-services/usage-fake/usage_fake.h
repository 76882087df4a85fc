// A local stand-in for the two account usage endpoints (GET /api/oauth/usage and
// GET /backend-api/wham/usage), on a free loopback port, for tests. Each test scripts the answers
// (status, body, headers, a delay, a body cut short) and reads back every request's path and headers.
#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace usage_fake {

struct Answer {
  int status = 200;
  std::string body = "{}";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};
  bool cut_short = false;  // announce the whole length, send half of it, then close
};

struct Request {
  std::string method;
  std::string path;
  std::string query;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;

  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string("<absent>") : found->second;
  }
};

class UsageFake {
 public:
  UsageFake() {
    auto handle = [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); };
    server_.Get(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping before the loop runs would be lost, so wait for it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UsageFake() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // The next answers, in order; with none queued a path's standing answer, else 404.
  void push(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  // The answer for every request to `path` while nothing is queued (a program that polls both
  // endpoints in its own order).
  void stand(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    standing_[path] = std::move(answer);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(const httplib::Request& request, httplib::Response& response) {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      Request seen{request.method, request.path, {}, {}};
      for (const auto& [key, value] : request.params) seen.query += key + "=" + value + "&";
      for (const auto& [name, value] : request.headers) seen.headers.emplace(name, value);
      requests_.push_back(std::move(seen));
      if (answers_.empty()) {
        auto standing = standing_.find(request.path);
        answer = standing == standing_.end() ? Answer{404, "{}"} : standing->second;
      } else {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (answer.cut_short) {
      std::string body = answer.body;
      response.set_content_provider(body.size(), "application/json",
                                    [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0) sink.write(body.data(), body.size() / 2);
                                      return false;  // closes the connection before the rest
                                    });
      return;
    }
    response.set_content(answer.body, "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::map<std::string, Answer> standing_;
  std::vector<Request> requests_;
};

}  // namespace usage_fake
