/*
 * Checks the readiness answer against a running daemon, first without the sandbox image and then
 * with it.
 */
#include <gtest/gtest.h>

#include "desktop/panes/container_commands.h"
#include "desktop/panes/container_engine_tests/engine_support.h"

namespace desktop {
namespace {

using engine_testing::EngineTest;

Json probe() { return container_status_json(pty::container::status()); }

using BareEngine = EngineTest;
using ContainerEngineStatus = EngineTest;

// Holds only while nothing has built the image on this engine, since ensure_sandbox_image leaves
// its image there for later tests.
TEST_F(BareEngine, StatusWithARunningDaemonAndNoImage) {
  EXPECT_EQ(probe().dump(), R"({"available":true,"daemon_running":true,"image_ready":false})");
}

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

TEST_F(ContainerEngineStatus, StatusWithTheImagePresent) {
  ASSERT_TRUE(engine_testing::ensure_sandbox_image(engine_));
  EXPECT_EQ(probe().dump(), R"({"available":true,"daemon_running":true,"image_ready":true})");
}

}  // namespace
}  // namespace desktop
