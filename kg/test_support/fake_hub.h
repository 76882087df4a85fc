// A loopback stand-in of the model hub: the model-information answer for one repository at one revision
// and its files, with the faults a real download meets, so the real download code runs in tests.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace kg::testing {

enum class HubFault {
  none,
  wrong_size,    // the answer declares one byte more than the file has
  flipped_byte,  // the served bytes differ from the declared digest
  cut,           // the connection closes halfway through the model file
};

class FakeHub {
 public:
  // Serves every file under `folder` as `repo` at `revision`. The model file gets a SHA-256, the others
  // only a git blob id, as the real hub does for small files.
  FakeHub(std::filesystem::path folder, std::string repo, std::string revision, HubFault fault = HubFault::none);
  ~FakeHub();

  std::string url() const;
  // Requests for each path, counted.
  int requests(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::map<std::string, int> requests_;  // guarded by lock_
};

}  // namespace kg::testing
