/*
 * Feeds LineReader and the shared Enter prompt from scripted chunks instead of a console. Chunks
 * counts the reads made of it, which lets the tests tell a line served from the buffer from one
 * that needed another read. The prompt test installs such a source for standard input and checks
 * that successive waits draw on one reader.
 */
#include "cli/console_prompt.h"

#include <gtest/gtest.h>

#include <deque>

namespace kelvo::launcher {
namespace {

// A source that hands out its chunks one read at a time (cut to the size
// asked for), then the end of input or an error.
struct Chunks {
  std::deque<std::string> chunks;
  bool failAtEnd = false;
  int reads = 0;

  // The function returned refers to this object, which must therefore outlive any reader that uses
  // it.
  LineReader::Source Source() {
    return [this](char* buf, size_t n) -> Result<size_t> {
      ++reads;
      if (chunks.empty()) {
        if (failAtEnd) return Fail(Error::New("read stdin: falha de E/S"));
        return size_t{0};
      }
      std::string& front = chunks.front();
      const size_t k = std::min(n, front.size());
      std::copy_n(front.data(), k, buf);
      // What did not fit in n bytes stays at the front for the next read.
      front.erase(0, k);
      if (front.empty()) chunks.pop_front();
      return k;
    };
  }
};

TEST(LineReader, OneLinePerCallWhateverTheReadsBring) {
  // With a buffer of 4096 this makes 12305 characters before the line break, so the first SkipLine
  // needs four reads; the fourth also brings "depois\n", which the second call must still find.
  const std::string longLine = std::string(3 * kStdinBufferSize + 17, 'x') + "\n";
  struct Case {
    std::string name;
    std::deque<std::string> chunks;
    bool failAtEnd;
    std::vector<bool> results;  // of successive SkipLine calls
  };
  const Case cases[] = {
      {"two lines in one read", {"primeira\nsegunda\n"}, false, {true, true, false}},
      {"a line cut across reads", {"pri", "meira", "\nseg", "unda\n"}, false, {true, true, false}},
      {"Windows line ends", {"a\r\nb\r\n"}, false, {true, true, false}},
      {"empty lines", {"\n\n"}, false, {true, true, false}},
      {"a line longer than the buffer", {longLine + "depois\n"}, false, {true, true, false}},
      {"the input ends inside a line", {"a\nsem fim"}, false, {true, false, false}},
      {"nothing at all", {}, false, {false, false}},
      {"a read error ends the wait", {"a\nresto"}, true, {true, false}},
  };
  for (const Case& c : cases) {
    Chunks src{c.chunks, c.failAtEnd};
    LineReader reader(src.Source());
    std::vector<bool> got;
    for (size_t i = 0; i < c.results.size(); ++i) got.push_back(reader.SkipLine());
    EXPECT_EQ(got, c.results) << c.name;
  }
}

TEST(LineReader, ReadsNoFurtherThanTheBufferedLine) {
  // The first read brings both "a\n" and "b\n", so only the third line needs a second read.
  Chunks src{{"a\nb\n", "c\n"}};
  LineReader reader(src.Source());
  ASSERT_TRUE(reader.SkipLine());
  ASSERT_TRUE(reader.SkipLine());
  EXPECT_EQ(src.reads, 1) << "the second line was already in the buffer";
  ASSERT_TRUE(reader.SkipLine());
  EXPECT_EQ(src.reads, 2);
}

TEST(WaitEnter, EveryWaitSharesOneReader) {
  Chunks src{{"primeira\nsegunda\n"}};
  // Declared after src so that it is destroyed first, and the shared reader stops using src before
  // src is gone.
  ScopedStdinSource scoped(src.Source());
  std::string out;
  const svc::OutputFn capture = [&](std::string_view s) { out += s; };

  waitEnterOn(capture);
  EXPECT_EQ(src.reads, 1);
  waitEnterOn(capture);
  EXPECT_EQ(src.reads, 1) << "the second line came from the reader the first wait filled";
  waitEnterOn(capture);
  EXPECT_EQ(src.reads, 2) << "the third wait met the end of input and returned";
  EXPECT_EQ(out, "\nPressione Enter para fechar.\nPressione Enter para fechar.\nPressione Enter para fechar.");
}

}  // namespace
}  // namespace kelvo::launcher
