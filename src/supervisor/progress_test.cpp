#include "supervisor/progress.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::launcher {
namespace {

constexpr int64_t kMiB = 1048576;

class Lines : public logging::Writer {
 public:
  logging::WriteResult Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    for (size_t start = 0; start < data.size();) {
      const size_t end = data.find('\n', start);
      std::string line(data.substr(start, end - start));
      // The time differs from run to run; the rest is what matters.
      lines_.push_back(line.substr(line.find(" level=") + 1));
      start = end == std::string_view::npos ? data.size() : end + 1;
    }
    return {data.size(), std::nullopt};
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::string Line(int64_t doneMiB, int64_t totalMiB) {
  return "level=INFO msg=\"baixando o gateway\" baixado_mb=" + std::to_string(doneMiB) +
         " total_mb=" + std::to_string(totalMiB);
}

TEST(ProgressLogger, OneLinePerQuarterReached) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int64_t>> calls;  // done, total
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"ten parts of 1 MiB",
       {{1 * kMiB, 10 * kMiB}, {2 * kMiB, 10 * kMiB}, {3 * kMiB, 10 * kMiB}, {4 * kMiB, 10 * kMiB},
        {5 * kMiB, 10 * kMiB}, {6 * kMiB, 10 * kMiB}, {7 * kMiB, 10 * kMiB}, {8 * kMiB, 10 * kMiB},
        {9 * kMiB, 10 * kMiB}, {10 * kMiB, 10 * kMiB}},
       {Line(1, 10), Line(3, 10), Line(5, 10), Line(8, 10), Line(10, 10)}},
      // 4 × done / total truncates: just below a quarter is still the one before.
      {"quarters truncate",
       {{kMiB - 1, 4 * kMiB}, {kMiB, 4 * kMiB}, {4 * kMiB - 1, 4 * kMiB}},
       {Line(0, 4), Line(1, 4), Line(3, 4)}},
      {"sizes are whole MiB, the fraction dropped", {{kMiB + kMiB / 2, 3 * kMiB - 1}}, {Line(1, 2)}},
      {"no total, nothing to tell", {{5, 0}, {5, -1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = std::make_shared<Lines>();
    auto report = progressLogger(std::make_shared<logging::Logger>(out, logging::Level::kInfo));
    for (const auto& [done, total] : c.calls) report(done, total);
    EXPECT_EQ(out->Take(), c.want);
  }
}

// The last quarter lives as long as the callback, that is the update client:
// a later single-part download, complete at its first report, adds nothing.
TEST(ProgressLogger, TheLastQuarterOutlivesADownload) {
  auto out = std::make_shared<Lines>();
  auto report = progressLogger(std::make_shared<logging::Logger>(out, logging::Level::kInfo));
  report(2 * kMiB, 2 * kMiB);
  EXPECT_EQ(out->Take(), std::vector<std::string>{Line(2, 2)});
  report(3 * kMiB, 3 * kMiB);
  EXPECT_TRUE(out->Take().empty());
  report(kMiB, 3 * kMiB);
  EXPECT_EQ(out->Take(), std::vector<std::string>{Line(1, 3)});
}

}  // namespace
}  // namespace kelvo::launcher
