/*
 * Turns tab-separated text into columns padded with spaces. Write only collects text; Flush splits
 * it into lines and cells, works out a width for each cell and hands the padded result to the
 * output function in one call. The cells are views into the pending text, so that text must not
 * change until the output has been built.
 */
#include "cli/aligned_writer.h"

#include <algorithm>

#include "base/utf8.h"

namespace kelvo::app {
namespace {

struct Line {
  std::vector<std::string_view> cells;  // each ended by a tab
  std::string_view rest;                // after the last tab
  bool newline = false;
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    Line line;
    const size_t end = text.find('\n');
    std::string_view body = text.substr(0, end);
    line.newline = end != std::string_view::npos;
    // With no line break left, end is npos and end + 1 would wrap to 0: nothing would be removed
    // and the loop would never finish.
    text.remove_prefix(line.newline ? end + 1 : text.size());
    for (size_t tab = body.find('\t'); tab != std::string_view::npos; tab = body.find('\t')) {
      line.cells.push_back(body.substr(0, tab));
      body.remove_prefix(tab + 1);
    }
    line.rest = body;
    lines.push_back(std::move(line));
  }
  return lines;
}

// widths[i][j]: the width of column j on line i, taken over the run of
// neighbouring lines that also have column j.
std::vector<std::vector<size_t>> ColumnWidths(const std::vector<Line>& lines, size_t padding) {
  std::vector<std::vector<size_t>> widths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) widths[i].resize(lines[i].cells.size());
  size_t columns = 0;
  for (const Line& l : lines) columns = std::max(columns, l.cells.size());
  for (size_t j = 0; j < columns; ++j) {
    for (size_t first = 0; first < lines.size();) {
      if (lines[first].cells.size() <= j) {
        ++first;
        continue;
      }
      size_t last = first;
      size_t width = 0;
      for (; last < lines.size() && lines[last].cells.size() > j; ++last) {
        width = std::max(width, CharCount(lines[last].cells[j]));
      }
      // In "x\tyy\tz\nxxx\ty\tz\n" with padding 2, column 0 gets 3 + 2 = 5 on both lines.
      for (size_t i = first; i < last; ++i) widths[i][j] = width + padding;
      first = last;
    }
  }
  return widths;
}

}  // namespace

size_t CharCount(std::string_view text) {
  size_t count = 0;
  // A bad sequence still has length 1, so the loop moves on at every step.
  for (size_t i = 0; i < text.size(); ++count) i += DecodeRune(text, i).second;
  return count;
}

AlignedWriter::AlignedWriter(std::function<void(std::string_view)> out, size_t padding)
    : out_(std::move(out)), padding_(padding) {}

AlignedWriter::~AlignedWriter() { Flush(); }

void AlignedWriter::Write(std::string_view text) { pending_ += text; }

void AlignedWriter::Flush() {
  if (pending_.empty()) return;
  const std::vector<Line> lines = SplitLines(pending_);
  const std::vector<std::vector<size_t>> widths = ColumnWidths(lines, padding_);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    for (size_t j = 0; j < lines[i].cells.size(); ++j) {
      const std::string_view cell = lines[i].cells[j];
      text += cell;
      // The subtraction cannot wrap below zero, since the width covers this cell's own count plus
      // the padding.
      text.append(widths[i][j] - CharCount(cell), ' ');
    }
    text += lines[i].rest;
    if (lines[i].newline) text += '\n';
  }
  // The views in lines end here; text holds its own copy of the bytes.
  pending_.clear();
  out_(text);
}

}  // namespace kelvo::app
