/*
 * Checks the configuration built from the real build settings, the policy text made from fixed
 * sample hosts, and the embedded files. The policy test is independent of the build settings,
 * while the configuration test expects exact values, so changing the version or identifier means
 * changing it too.
 */
#include "platform/shell/config.h"

#include <gtest/gtest.h>

#include "platform/shell/assets.h"

namespace platform {
namespace {

TEST(AppConfig, DeclaresTheMainWindowIdentityAndPolicy) {
  auto config = build_app_config();
  // Stops the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->product_name, "Quorvane");
  EXPECT_EQ(config->version, "0.7.11");
  EXPECT_EQ(config->identifier, "app.quorvane.desktop");
  ASSERT_EQ(config->windows.size(), 1u);
  const WindowConfig& main = config->windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Quorvane");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(880, 560));
  EXPECT_EQ(main.background_rgb, 0x071122u);
  // Only the ending is compared, as the base address is a build setting.
  EXPECT_TRUE(config->updater.endpoint.ends_with("/updates/latest.json"));
}

TEST(ContentSecurityPolicy, ListsTheDirectivesInOrderWithEveryHost) {
  PolicyHosts hosts{"api.github.com", "github.com", "supabase.co", "api.quorvane.app", {"ably.io", "ably.net"},
                    "quorvane.app", ""};
  // Compares the whole string, so a change in order, spacing or punctuation fails as well as a
  // missing host.
  EXPECT_EQ(content_security_policy(hosts),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:; "
            "connect-src 'self' https://api.github.com https://github.com https://*.supabase.co wss://*.supabase.co "
            "https://api.quorvane.app https://*.ably.io wss://*.ably.io https://*.ably.net wss://*.ably.net "
            "https://quorvane.app; font-src 'self' data:");

  hosts.loopback_sources = "http://127.0.0.1:* ws://127.0.0.1:*";
  // Searching with the neighbours on both sides proves the position: after the product host and
  // before the next directive.
  EXPECT_NE(content_security_policy(hosts).find("https://quorvane.app http://127.0.0.1:* ws://127.0.0.1:*; font-src"),
            std::string::npos)
      << "test and trial builds add the local stand-ins at the end of connect-src";
}

TEST(EmbeddedAssets, ServeTheEntryPageDecompressed) {
  const EmbeddedAsset* entry = find_asset("/");
  ASSERT_NE(entry, nullptr);
  // Compares pointers, so both paths must reach the same table entry.
  EXPECT_EQ(entry, find_asset("/index.html"));
  EXPECT_EQ(entry->mime_type, "text/html");
  auto page = decompress_asset(*entry);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>Quorvane Code</title>"), std::string::npos);
  EXPECT_NE(page->find("id=\"root\""), std::string::npos);
  for (const EmbeddedAsset& asset : embedded_assets()) {
    EXPECT_TRUE(asset.path.starts_with("/")) << asset.path;
    EXPECT_TRUE(decompress_asset(asset)) << asset.path;
  }
  EXPECT_EQ(find_asset("/missing.js"), nullptr);
  // Lookup compares the path as text and does not resolve dot segments, so this finds nothing.
  EXPECT_EQ(find_asset("/assets/../index.html"), nullptr);
}

}  // namespace
}  // namespace platform
