#pragma once

#include <string>
#include <vector>

// Running and timing the programs a benchmark compares against.
namespace kelvo::bench {

struct RunResult {
  int exitCode = -1;
  double seconds = 0;   // from start to exit
  std::string out;      // its standard output
};

// Starts `argv` (argv[0] looked up on PATH), captures its standard output
// and waits for it. Standard error is passed through.
RunResult RunCommand(const std::vector<std::string>& argv);

// Reads each file once, so the timed run finds it in the page cache.
void WarmFiles(const std::vector<std::string>& paths);

double Median(std::vector<double> values);

// Seconds on a monotonic clock.
double Now();

}  // namespace kelvo::bench
