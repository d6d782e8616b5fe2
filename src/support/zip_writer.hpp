#pragma once
// A reproducible in-memory ZIP archive: every entry deflated at level 6, dated
// 1980-01-01 00:00:00, mode 0644, with no directory entries and no 64-bit extensions.
// Entries are compressed on worker threads when the machine has more than one core; each
// entry is compressed on its own, so the bytes never depend on the number of threads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace mirelo::support {

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Allocates the archive buffer once for about this much content.
  void reserve(std::uint64_t content_bytes, std::size_t entries);
  // Appends one entry; entries keep the order in which they are added. Fails with
  // "Duplicate filename: {name}", or when the archive would outgrow the classic format.
  Status add_file(std::string_view name, std::string content);
  // Appends the central directory and returns the whole archive; the writer is spent.
  Result<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mirelo::support
