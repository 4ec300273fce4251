// A folder's ignore rules against the paths of a listing: 2,021 paths of
// up to five components, matched against files a peer could write (a
// hundred thousand plain names, as many wildcard rules, a rule of 300,000
// "**/" beside ordinary ones) and against an ordinary file. Parsing keeps
// the first IgnoreFile::kMaxRules; the time is that of every path once.
//   ignore_match_bench
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "index/IgnoreFile.h"

namespace morvex::index {
namespace {

std::vector<std::string> Paths() {
  std::vector<std::string> paths;
  for (int i = 0; i < 2021; ++i) {
    paths.push_back("projects/p" + std::to_string(i % 7) + "/src/module" + std::to_string(i % 40) + "/file" +
                    std::to_string(i) + ".cpp");
  }
  return paths;
}

std::string Lines(int count, const std::function<std::string(int)>& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line(i) + "\n";
  return text;
}

void MatchAll(benchmark::State& state, const std::string& rules) {
  const IgnoreFile file = IgnoreFile::Parse(rules, "bench", IgnoreFile::Warn::kNo);
  const std::vector<std::string> paths = Paths();
  for (auto _ : state) {
    size_t ignored = 0;
    for (const std::string& path : paths) ignored += file.Ignored(path, false) ? 1 : 0;
    benchmark::DoNotOptimize(ignored);
  }
  state.counters["rules"] = static_cast<double>(file.Size());
}

void Ordinary(benchmark::State& state) {
  MatchAll(state, "*.o\n*.tmp\nbuild/\n/dist\n**/node_modules\n.cache/\n*.log\n!keep.log\n");
}
void PlainNames(benchmark::State& state) {
  MatchAll(state, Lines(100000, [](int i) { return "name" + std::to_string(i); }));
}
void Wildcards(benchmark::State& state) {
  MatchAll(state, Lines(100000, [](int i) { return "*.x" + std::to_string(i) + "*"; }));
}
void DoubleStars(benchmark::State& state) {
  std::string huge;
  for (int i = 0; i < 300000; ++i) huge += "**/";
  MatchAll(state, "*.o\n" + huge + "x\n**/a/**/b/**/c\n");
}
void ParseHundredThousand(benchmark::State& state) {
  const std::string text = Lines(100000, [](int i) { return "*.x" + std::to_string(i) + "*"; });
  for (auto _ : state) benchmark::DoNotOptimize(IgnoreFile::Parse(text, "bench", IgnoreFile::Warn::kNo).Size());
}

BENCHMARK(Ordinary)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainNames)->Unit(benchmark::kMillisecond);
BENCHMARK(Wildcards)->Unit(benchmark::kMillisecond);
BENCHMARK(DoubleStars)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseHundredThousand)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvex::index

BENCHMARK_MAIN();
