// The local identity service (scripts/fake-identity) for tests of the views behind the sign-in gate, and a
// "browser" that follows its authorisation address to the program's loopback redirect, as the user's
// browser does after consent. Put `bin()` first on the program's PATH so the sign-in opens that browser.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "harness.h"

namespace e2e {

class LocalIdentity {
 public:
  // Starts the service on a free loopback port; its output and the browser go into `folder`.
  explicit LocalIdentity(const std::filesystem::path& folder);

  const std::string& url() const { return url_; }
  const std::string& anon_key() const { return anon_key_; }
  const std::filesystem::path& bin() const { return bin_; }

  // Whether the page may reach the service: this build's content policy decides.
  bool reachable_from(App& app) const;

  // From the gate to the cockpit: configure the service, sign in, claim `handle`, skip the tour. Fails
  // the test (fatally) when a step does not come.
  void sign_in(App& app, const std::string& handle) const;

 private:
  std::optional<Process> process_;
  std::string url_, anon_key_;
  std::filesystem::path bin_;
};

// The sign-in gate's steps against the identity service at `url`: configure it unless the program was
// started with it, sign in through the browser on PATH, claim `handle`, skip the tour.
void sign_in_at_gate(App& app, const std::string& url, const std::string& anon_key, const std::string& handle);

}  // namespace e2e
