#include "ctl/CommandContext.h"
#include "ctl/Commands.h"
#include "ctl/Help.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace morvex::ctl {
namespace {

std::string TempPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunWords(const std::vector<std::string>& words) {
  std::vector<std::string> arguments = {"morvexctl", "-m", TempPath("morvex-ctl-test-no-such-metadir")};
  arguments.insert(arguments.end(), words.begin(), words.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCommandLine(arguments, out, err);
  return {status, out.str(), err.str()};
}

std::string Shown(const std::vector<std::string>& words) {
  std::string shown;
  for (const auto& word : words) shown += word + " ";
  return shown;
}

// The shape of a command line is checked before anything is read or sent:
// a wrong one exits 2 with one line that names what was wrong and where
// help is, and prints nothing on standard output. A right one with no
// device behind its metadir gets as far as reading the identity and exits
// 1. No service is started or reached.
TEST(RunCommandLine, ExitStatusFollowsTheShapeOfTheCommandLine) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string named = {};  // what the usage line must name
  };
  const Case cases[] = {
      {{}, kExitUsage, "no command"},
      {{"no-such-command"}, kExitUsage, "unknown command 'no-such-command'"},
      {{"folders", "x"}, kExitUsage, "'folders' takes no 'x'"},
      {{"folder"}, kExitUsage, "'folder' needs more arguments"},
      {{"folder", "frob", "x"}, kExitUsage, "'folder' has no 'frob'"},
      {{"trust", "request"}, kExitUsage, "'trust request' needs more arguments"},
      {{"trust", "adopt", "dev"}, kExitUsage, "'adopt'"},
      {{"link", "dev", "remote"}, kExitUsage, "'link' needs more arguments"},
      {{"sync-now", "x", "y"}, kExitUsage, "'sync-now' takes no 'y'"},
      {{"pause", "/f", "dev", "x"}, kExitUsage, "'pause' takes no 'x'"},
      {{"syncs", "--bogus"}, kExitUsage, "unknown option '--bogus'"},
      {{"id", "--follow"}, kExitUsage, "'id' takes no '--follow'"},
      {{"-x", "id"}, kExitUsage, "unknown option '-x'"},
      {{"--timeout", "0", "wait"}, kExitUsage, "not '0'"},
      {{"--timeout", "-5", "wait"}, kExitUsage, "not '-5'"},
      {{"--timeout", "5s", "wait"}, kExitUsage, "not '5s'"},
      {{"--timeout", "99999999999", "wait"}, kExitUsage, "not '99999999999'"},
      {{"wait", "--timeout"}, kExitUsage, "'--timeout' needs a value"},
      {{"-m"}, kExitUsage, "'-m' needs a value"},
      {{"help", "frob"}, kExitUsage, "'frob'"},
      {{"help", "trust", "request"}, kExitUsage, "'help' takes no 'request'"},
      {{"versions"}, kExitUsage, "'versions' needs more arguments"},
      {{"versions", "/f", "--keep", "-1"}, kExitUsage, "'--keep' takes a whole number of days"},
      {{"versions", "/f", "--keep", "36501"}, kExitUsage, "not '36501'"},
      {{"restore", "/f", "--at", "2026-12-12"}, kExitUsage, "'--at' takes a time"},
      {{"restore", "/f", "--at", "20261131-120000"}, kExitUsage, "not '20261131-120000'"},
      {{"restore", "/f", "--keep", "3"}, kExitUsage, "'restore' takes no '--keep'"},
      {{"versions", "/f", "--at", "20261212-143005"}, kExitUsage, "'versions' takes no '--at'"},
      {{"versions", "/f", "--keep", "0"}, kExitServiceError},
      {{"restore", "/f", "--at", "20261212-143005"}, kExitServiceError},
      {{"id"}, kExitServiceError},
      {{"devices"}, kExitServiceError},
      {{"trust", "request", "dev", "--timeout", "10"}, kExitServiceError},  // options after the words too
      {{"sync-now"}, kExitServiceError},
      {{"wait", "/some/folder"}, kExitServiceError},
  };
  for (const Case& c : cases) {
    const Outcome run = RunWords(c.words);
    const std::string shown = Shown(c.words);
    EXPECT_EQ(run.status, c.status) << shown << run.err;
    EXPECT_EQ(run.out, "") << shown;
    ASSERT_FALSE(run.err.empty()) << shown;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << shown << run.err;  // one line
    EXPECT_EQ(run.err.find("see 'morvexctl --help'") != std::string::npos, c.status == kExitUsage) << shown << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << shown << run.err;
  }
}

// Help asked for is an answer, not a mistake: standard output, exit 0,
// and nothing is read.
TEST(RunCommandLine, HelpGoesToStandardOutput) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, "exit statuses:"},
      {{"-h"}, "exit statuses:"},
      {{"help"}, "exit statuses:"},
      {{"folders", "--help"}, "Lists this device's sync folders"},
      {{"help", "trust"}, "morvexctl trust accept DEVICE"},
      {{"trust", "-h"}, "morvexctl trust revoke DEVICE"},
      {{"help", "wait"}, "Exit 4"},
      {{"help", "versions"}, "morvexctl versions LOCAL_PATH --keep DAYS"},
      {{"restore", "--help"}, "a restore loses nothing"},
  };
  for (const auto& [words, expected] : cases) {
    const Outcome run = RunWords(words);
    EXPECT_EQ(run.status, kExitOk) << Shown(words) << run.err;
    EXPECT_EQ(run.err, "") << Shown(words);
    EXPECT_EQ(run.out.rfind("usage: morvexctl", 0), 0u) << Shown(words) << run.out;
    EXPECT_NE(run.out.find(expected), std::string::npos) << Shown(words) << run.out;
  }
}

// With --json a failure is also one JSON object on standard output, its
// kind named as the exit status is.
TEST(RunCommandLine, JsonFailuresAreOneObjectOnStandardOutput) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--json", "no-such-command"}, "{\"error\": \"usage\", \"status\": 2, \"message\": \"morvexctl: unknown command"},
      {{"devices", "--json"}, "{\"error\": \"refused\", \"status\": 1, \"message\": \"cannot open "},
  };
  for (const auto& [words, expected] : cases) {
    const Outcome run = RunWords(words);
    EXPECT_EQ(run.out.rfind(expected, 0), 0u) << Shown(words) << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    EXPECT_NE(run.err, "") << Shown(words);
  }
}

// Every exit status is explained where users look for it.
TEST(FullUsage, ExplainsEveryExitStatusAndPairState) {
  const std::string usage = FullUsage();
  for (const char* line : {"  0  done", "  1  refused", "  2  usage", "  3  the local Morvex service did not answer",
                           "  4  timeout", "  5  the peer did not answer", "PAIR  trusted", "WAIT  this device asked",
                           "ACK   it asked this device", "NONE  no trust"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
  for (const char* command : {"id", "devices", "trust", "folders", "folder", "remote-folders", "remote-roots",
                              "remote-ls", "remote-folder", "link", "unlink", "syncs", "sync-now", "pause",
                              "resume", "rescan", "status", "wait", "help"}) {
    EXPECT_TRUE(CommandUsage(command).has_value()) << command;
  }
}

// Help lines fit the terminal in both scripts: English breaks at spaces,
// Chinese (no spaces, two columns a character) between characters.
TEST(WrapText, BreaksAtSpacesOrBetweenWideCharactersWithinTheWidth) {
  struct Case {
    const char* text;
    size_t width;
    const char* wrapped;
  };
  const Case cases[] = {
      {"one two three four", 12, "  one two\n  three four\n"},
      {"averyveryverylongword x", 8, "  averyveryverylongword\n  x\n"},  // a long word stays whole
      {"同步目录已经删除", 10, "  同步目录\n  已经删除\n"},              // 2 + 4 x 2 columns
      {"运行 'morvexctl status' 查看", 20, "  运行 'morvexctl\n  status' 查看\n"},
      {"请运行morvexctl", 14, "  请运行\n  morvexctl\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(c.text, "  ", c.width), c.wrapped) << c.text;
}

// Paths given on the command line are sent absolute and without trailing
// slashes, so the service compares them with the roots it stores.
TEST(AbsolutePath, MakesPathsAbsoluteAndPlain) {
  const std::string here = std::filesystem::current_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/", "/"},
      {"/srv/music", "/srv/music"},
      {"/srv/music/", "/srv/music"},
      {"/srv//music/./a/../b", "/srv/music/b"},
      {"music", here + "/music"},
      {"./music/", here + "/music"},
  };
  for (const auto& [given, sent] : cases) EXPECT_EQ(AbsolutePath(given), sent) << given;
}

// The service stores a root with its links resolved: a folder named through
// a link is sent as its target, a file keeps its own name below its
// resolved folder, whether it exists or not.
TEST(AbsolutePath, ResolvesTheLinksOfFoldersAsTheServiceStoresRoots) {
  char pattern[] = "/tmp/morvexctl-pathXXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path base = std::filesystem::canonical(pattern);
  std::filesystem::create_directories(base / "real/sub");
  std::filesystem::create_directory_symlink(base / "real", base / "link");
  { std::ofstream(base / "real/file.txt") << "x"; }
  std::filesystem::create_symlink(base / "real/file.txt", base / "real/alias.txt");
  const std::pair<std::string, std::string> cases[] = {
      {(base / "link").string(), (base / "real").string()},
      {(base / "link/").string(), (base / "real").string()},
      {(base / "link/sub/.").string(), (base / "real/sub").string()},
      {(base / "link/file.txt").string(), (base / "real/file.txt").string()},
      {(base / "link/alias.txt").string(), (base / "real/alias.txt").string()},
      {(base / "link/gone.txt").string(), (base / "real/gone.txt").string()},
      {(base / "link/gone/deeper.txt").string(), (base / "real/gone/deeper.txt").string()},
  };
  for (const auto& [given, sent] : cases) EXPECT_EQ(AbsolutePath(given), sent) << given;
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace morvex::ctl
