/*
 * Draws and clears a one-line progress counter on standard error. Every draw begins with a
 * carriage return and erase-to-end sequence, so it overwrites whatever the line showed. step
 * clears the line before an item's own output and redraws the counts after it. finish clears the
 * line once and turns further drawing off, so the destructor's call does nothing more.
 */
#include "support/progress.hpp"

#include <cstdio>

namespace mirelo::support {

namespace {

// Carriage return, then erase to the end of the line: the next draw or the next output
// starts on a clean line.
constexpr std::string_view kClearLine = "\r\x1b[K";

// Divides by 1024 until the value drops below 1024 or the units run out: 1536 gives "1.5 KiB",
// 1023 gives "1023 B", and sizes past TiB stay in TiB.
std::string human_bytes(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace

bool progress_wanted(const ProgressSettings& settings) {
  return settings.standard_error_is_terminal && !settings.json && !settings.no_color &&
         !settings.dumb_terminal;
}

// A job with total 0 never draws, so no line appears for empty work.
Progress::Progress(bool shown, std::string_view label, std::size_t total, ByteCount bytes)
    : shown_(shown && total > 0), byte_count_(bytes), label_(label), total_(total) {
  if (shown_) draw_counts();
}

void Progress::finish() {
  if (shown_) draw("");
  shown_ = false;
}

Status Progress::step(std::uint64_t bytes, const std::function<Status()>& output) {
  // Counts rise before the redraw, so the line drawn after the item's output already includes it.
  ++done_;
  bytes_ += bytes;
  if (shown_ && output) draw("");
  Status printed = output ? output() : ok();
  if (shown_) draw_counts();
  return printed;
}

std::string Progress::describe(std::string_view label, std::size_t done, std::size_t total,
                               std::optional<std::uint64_t> bytes) {
  std::string text = std::string(label) + " " + std::to_string(done) + "/" + std::to_string(total) + " files";
  if (bytes) text += ", " + human_bytes(*bytes);
  return text;
}

void Progress::draw_counts() const {
  draw(describe(label_, done_, total_,
                byte_count_ == ByteCount::counted ? std::optional<std::uint64_t>(bytes_) : std::nullopt));
}

void Progress::draw(std::string_view text) const {
  std::string line(kClearLine);
  line += text;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace mirelo::support
