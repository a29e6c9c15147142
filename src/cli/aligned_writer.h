#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app {

// Lays out text in columns. Each cell ends at a tab; the text after a line's
// last tab is not a cell and does not widen anything. A column is as wide as
// its widest cell in a run of consecutive lines that have that column, plus
// `padding`, filled with spaces. Widths count characters (UTF-8 code points),
// not bytes, so accented labels line up with plain ones.
class AlignedWriter {
 public:
  explicit AlignedWriter(std::function<void(std::string_view)> out, size_t padding = 2);
  // Unflushed text is written as it would be by Flush.
  ~AlignedWriter();
  AlignedWriter(const AlignedWriter&) = delete;
  AlignedWriter& operator=(const AlignedWriter&) = delete;

  // Takes text; lines are kept until Flush.
  void Write(std::string_view text);
  // Writes every line taken so far, aligned as one block, and starts anew.
  // A last line without a line break is written without one.
  void Flush();

 private:
  std::function<void(std::string_view)> out_;
  size_t padding_;
  std::string pending_;
};

// The number of characters (UTF-8 code points) in the text; an invalid byte
// counts as one character.
size_t CharCount(std::string_view text);

}  // namespace kelvo::app
