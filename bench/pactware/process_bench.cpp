// Whole-process timing and peak memory of velmora-pwconvert converting one device out of a
// 200-device project (.pw5 and .pw4, at least 20 MB), against the sqlite3 command-line tool
// fetching the same row from the .pw5 (the floor for .pw5) and, where installed, xmllint
// streaming through the .pw4 (the floor for reading a .pw4 at all).
//
//   pactware_process_bench [RUNS]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_projects.hpp"
#include "common/util.hpp"

namespace {

struct Measure {
  double median_ms = 0, min_ms = 0, peak_mb = 0;
};

// One run: wall time and peak resident memory of the child; none if it failed to run.
std::optional<std::pair<double, double>> run_once(const std::vector<std::string>& argv) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::pair{ms, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

std::optional<Measure> measure(const std::vector<std::string>& argv, int runs) {
  if (!run_once(argv)) return std::nullopt;  // warm-up: file cache, and a check that it works
  std::vector<double> times;
  double peak = 0;
  for (int i = 0; i < runs; ++i) {
    auto r = run_once(argv);
    if (!r) return std::nullopt;
    times.push_back(r->first);
    peak = std::max(peak, r->second);
  }
  std::sort(times.begin(), times.end());
  return Measure{times[times.size() / 2], times.front(), peak};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  if (argc > 1) {
    std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), runs);
    runs = std::max(1, runs);
  }
  velmora::bench::BenchProjects p;
  auto out_dir = p.dir / "out";
  std::filesystem::create_directory(out_dir);
  std::string pwconvert = (velmora::program_directory() / "velmora-pwconvert").string();

  std::printf("project: 200 devices, .pw5 %.1f MB, .pw4 %.1f MB; converting %s (the last device); %d runs each\n\n",
              static_cast<double>(std::filesystem::file_size(p.pw5)) / 1048576.0,
              static_cast<double>(std::filesystem::file_size(p.pw4)) / 1048576.0, velmora::bench::kDeviceType, runs);

  struct Case {
    const char* label;
    std::vector<std::string> argv;
  } cases[] = {
      {"sqlite3 CLI, same row of the .pw5", {"sqlite3", "-readonly", p.pw5.string(), p.row_query()}},
      {"velmora-pwconvert .pw5", {pwconvert, p.pw5.string(), velmora::bench::kDeviceType, out_dir.string()}},
      {"velmora-pwconvert .pw4", {pwconvert, p.pw4.string(), velmora::bench::kDeviceType, out_dir.string()}},
      {"xmllint --stream --noout .pw4", {"xmllint", "--stream", "--noout", p.pw4.string()}},
  };
  std::optional<Measure> baseline;
  std::printf("%-36s %10s %10s %10s %14s %14s\n", "case", "median ms", "min ms", "peak MB", "time / sqlite3",
              "peak / sqlite3");
  for (const auto& c : cases) {
    auto m = measure(c.argv, runs);
    if (!m) {
      std::printf("%-36s %10s\n", c.label, "not run");
      if (!baseline && &c == &cases[0]) baseline.reset();
      continue;
    }
    if (&c == &cases[0]) baseline = m;
    if (baseline)
      std::printf("%-36s %10.1f %10.1f %10.1f %14.2f %14.2f\n", c.label, m->median_ms, m->min_ms, m->peak_mb,
                  m->median_ms / baseline->median_ms, m->peak_mb / baseline->peak_mb);
    else
      std::printf("%-36s %10.1f %10.1f %10.1f\n", c.label, m->median_ms, m->min_ms, m->peak_mb);
  }
  std::printf("\ngoal for velmora-pwconvert: under 150 ms and under 100 MB peak for either format\n");
  return 0;
}
