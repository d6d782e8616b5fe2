#pragma once
// A live "count/total, bytes" line on standard error for work that takes a while. It is
// drawn only on an interactive terminal and cleared when the work ends, so piped or
// redirected output stays byte for byte what it is without it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace mirelo::support {

struct ProgressSettings {
  bool standard_error_is_terminal = false;
  bool json = false;
  bool no_color = false;       // NO_COLOR is set (and not empty)
  bool dumb_terminal = false;  // TERM=dumb: no cursor control
};

// Whether a progress line may be drawn at all.
bool progress_wanted(const ProgressSettings& settings);

// Whether the work knows the bytes each item moves; without them the line shows the count only.
enum class ByteCount { counted, unknown };

class Progress {
 public:
  // Draws nothing when `shown` is false; `label` names the work ("Pulling").
  Progress(bool shown, std::string_view label, std::size_t total, ByteCount bytes = ByteCount::counted);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Clears the line, however the work ended.
  ~Progress() { finish(); }

  // Clears the line for good: call it before the result is printed.
  void finish();

  // One more item done, with the bytes it moved. `output` writes the item's own line, if any:
  // the progress line is cleared before it and drawn again after it, so the two never mix.
  Status step(std::uint64_t bytes, const std::function<Status()>& output = {});

  // The line as drawn for these counts, without cursor control ("Pulling 3/10 files, 1.2 KiB",
  // or "Pushing 3/10 files" without a byte count).
  static std::string describe(std::string_view label, std::size_t done, std::size_t total,
                              std::optional<std::uint64_t> bytes);

 private:
  void draw(std::string_view text) const;
  void draw_counts() const;
  bool shown_;
  ByteCount byte_count_;
  std::string label_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace mirelo::support
