#pragma once
// A reproducible ZIP archive: every entry deflated at level 6, dated 1980-01-01 00:00:00,
// mode 0644, with no directory entries and no 64-bit extensions. The bytes are built in
// memory and can be taken out as they are written, so the archive need not be held whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace mirelo::commands {

// One entry compressed apart from the archive, so entries can be compressed on several threads.
struct DeflatedEntry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::string data;  // raw deflate stream
};

// Compresses one entry at a time with the archive's settings; one per thread.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(Deflater&&) noexcept;
  Deflater& operator=(Deflater&&) noexcept;
  support::Result<DeflatedEntry> deflate(std::string name, std::string_view content);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Allocates the archive buffer once for about this much content.
  void reserve(std::uint64_t content_bytes, std::size_t entries);
  // Bytes written and not yet taken.
  std::size_t buffered() const;
  // Passes the bytes written since the last call to `sink`, then forgets them (keeping the
  // buffer); the offsets of later entries do not change.
  support::Status write_out(const std::function<support::Status(std::string_view)>& sink);
  // Appends one entry; entries keep the order in which they are added. Fails with
  // "Duplicate filename: {name}", or when the archive would outgrow the classic format.
  support::Status add_file(std::string_view name, std::string_view content);
  // The same for an entry compressed by a Deflater; the archive's bytes are the same.
  support::Status add_deflated(const DeflatedEntry& entry);
  // Appends the central directory and returns the bytes not yet taken (the whole archive if
  // none were); the writer is spent.
  support::Result<std::string> finish();
  // Bytes written so far, taken or not.
  std::uint64_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mirelo::commands
