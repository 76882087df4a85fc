// Test support for the usage readers: a temporary home with made-up sign-ins, a clock the test moves,
// and the local usage fake.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "core/store_test_support.h"
#include "desktop/usage/usage_records.h"
#include "scripts/test-services/usage-fake/usage_fake.h"

namespace desktop::usage::testing {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A steady clock that only moves when the test says so.
struct TestClock {
  SteadyClock::time_point now = SteadyClock::time_point(std::chrono::hours(1000));
  void advance(std::chrono::seconds by) { now += by; }
};

class ReaderFixture {
 public:
  ReaderFixture() {
    env.home = home_.path().string();
    env.base_url = fake.base();
    env.timeout = std::chrono::milliseconds(500);
    env.steady_now = [this] { return clock.now; };
    env.wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)); };
  }

  const std::filesystem::path& home() const { return home_.path(); }

  core::testing::TempDir home_;
  usage_fake::UsageFake fake;
  TestClock clock;
  ReaderEnv env;
};

}  // namespace desktop::usage::testing
