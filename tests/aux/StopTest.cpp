// A stop requested from another thread (the service's, as it stops) ends
// an HTTP transfer and an update that none of their limits would end for
// minutes: within libcurl's progress interval (about a second), checked
// here with ample margin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "aux/AutoUpdater.h"
#include "aux/HttpGet.h"
#include "aux/LoopbackHttpServer.h"
#include "support/TempDir.h"

namespace morvex::aux {
namespace {

using namespace std::chrono_literals;

// Requests `stop` once the server has seen `requests` requests (or given
// up after a minute, so that a failing test still ends).
class Stopper {
 public:
  Stopper(const test::LoopbackHttpServer& server, size_t requests, std::stop_source stop)
      : thread_([&server, requests, stop]() mutable {
          const auto deadline = std::chrono::steady_clock::now() + 60s;
          while (server.Requests().size() < requests && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
          }
          stop.request_stop();
        }) {}
  Stopper(const Stopper&) = delete;
  Stopper& operator=(const Stopper&) = delete;
  ~Stopper() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(HttpGetStop, AStopEndsATransferThatIsStillWithinItsLimits) {
  test::LoopbackHttpServer server;
  ASSERT_TRUE(server.Running());
  server.Put("drip.drip", "");
  std::stop_source stop;
  HttpOptions options;
  options.limits = {.maxBytes = 1 << 20, .timeoutMs = 600000, .minBytesPerSecond = 1, .slowSeconds = 600};
  options.stop = stop.get_token();
  const Stopper stopper(server, 1, stop);
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  const HttpResult result = HttpGetText(server.Origin() + "/drip", options, body);
  EXPECT_EQ(result.end, HttpEnd::kStopped) << HttpEndText(result.end);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(UpdateStop, AStopWhileThePackageComesLeavesNothingBehind) {
  test::LoopbackHttpServer server(true);
  ASSERT_TRUE(server.Running());
  test::TempDir folder;
  const std::string program = folder / "morvex";
  test::WriteFile(program, "old program");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  // Any checksum: the package never ends.
  server.Put("update.info", "version:1.0.0.1\npackage:morvex-new\nsha256:" + std::string(64, 'a') + "\n");
  server.Put("morvex-new.drip", "");
  std::stop_source stop;
  UpdateOptions options{program, "1.0.0.0", [](const std::string&, const std::string&) { return true; },
                        server.CaFile()};
  options.stop = stop.get_token();
  const Stopper stopper(server, 2, stop);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunUpdate(server.Origin() + "/", options), kUpdateStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kUpdatePackageLimits.slowSeconds));
  EXPECT_EQ(test::ReadFile(program), "old program");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << "left files behind";
}

}  // namespace
}  // namespace morvex::aux
