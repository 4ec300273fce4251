#include "aux/Deployment.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace morvex::aux {
namespace {

TEST(Deployment, KeysValuesCommentsAndUnknownKeys) {
  std::vector<std::string> unknown;
  const Deployment deployment = ParseDeployment(
      "# hosts of this distribution\n\n update_host = updates.example.org  # the main one\r\n; a comment\n"
      "statistics_host=stats.example.org:8080\nwebsite = https://example.org\nsupport=mailto:help@example.org\n"
      "colour = blue\nno equals sign here\n",
      &unknown);
  EXPECT_EQ(deployment.updateHost, "updates.example.org");
  EXPECT_EQ(deployment.statisticsHost, "stats.example.org:8080");
  EXPECT_EQ(deployment.website, "https://example.org");
  EXPECT_EQ(deployment.support, "mailto:help@example.org");
  EXPECT_EQ(unknown, std::vector<std::string>{"colour"});
  EXPECT_EQ(UpdateBaseUrl(deployment), "https://updates.example.org/linux/x64/");
  EXPECT_EQ(StatisticsOrigin(deployment), "http://stats.example.org:8080");
}

TEST(Deployment, WithoutTheFileNothingIsConfigured) {
  test::TempDir appDir;
  const Deployment deployment = LoadDeployment(appDir.Path());
  EXPECT_EQ(UpdateBaseUrl(deployment), "");
  EXPECT_EQ(StatisticsOrigin(deployment), "");
  test::WriteFile(appDir / kDeploymentFileName, "update_host=https://mirror.example.org/morvex/\n");
  EXPECT_EQ(UpdateBaseUrl(LoadDeployment(appDir.Path())), "https://mirror.example.org/morvex/");
}

}  // namespace
}  // namespace morvex::aux
