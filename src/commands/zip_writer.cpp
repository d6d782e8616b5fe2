#include "commands/zip_writer.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include <zlib.h>

#include "platform/memory.hpp"

namespace mirelo::commands {

namespace {

using support::fail;
using support::Result;
using support::Status;

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 20;             // 2.0: DEFLATE
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix host, so the mode below applies
constexpr std::uint16_t kUtf8NameFlag = 1 << 11;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kDosTime = 0x0000;                     // 00:00:00
constexpr std::uint16_t kDosDate = 0x0021;                     // 1980-01-01
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;  // regular file, rw-r--r--
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCompressedSizeOffset = 18;  // within the local header
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::uint64_t kMax16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void patch32(std::string& out, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::unexpected<support::Error> too_large() {
  return fail("Archive is too large for the ZIP format");
}

// Level 6, raw deflate with a 32 KiB window, default memory: the settings archives promise.
bool start_deflate(z_stream& stream) {
  return deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

std::uint32_t crc_of(std::string_view content) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

// Deflates `content` onto the end of `out`: the output area holds the worst case, so one call
// finishes the stream and nothing is copied or zero-filled on the way. Returns the bytes added.
Result<std::uint64_t> deflate_onto(z_stream& stream, bool ready, std::string& out, std::string_view content) {
  if (!ready || deflateReset(&stream) != Z_OK) return fail("Cannot start DEFLATE compression");
  const std::size_t start = out.size();
  const uLong bound = deflateBound(&stream, static_cast<uLong>(content.size()));
  bool finished = false;
  out.resize_and_overwrite(start + bound, [&](char* data, std::size_t) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(data + start);
    stream.avail_out = static_cast<uInt>(bound);
    finished = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    return finished ? start + stream.total_out : start;
  });
  if (!finished) return fail("DEFLATE compression failed");
  return out.size() - start;
}

}  // namespace

struct Deflater::State {
  // zlib keeps a pointer to its stream, so the stream stays inside this heap object.
  z_stream stream{};
  bool ready = false;
  State() { ready = start_deflate(stream); }
  ~State() {
    if (ready) deflateEnd(&stream);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Deflater::Deflater() : state_(std::make_unique<State>()) {}
Deflater::~Deflater() = default;
Deflater::Deflater(Deflater&&) noexcept = default;
Deflater& Deflater::operator=(Deflater&&) noexcept = default;

Result<DeflatedEntry> Deflater::deflate(std::string name, std::string_view content) {
  DeflatedEntry entry;
  entry.name = std::move(name);
  entry.size = content.size();
  // Entries too large for the format are refused when added; compressing them is wasted work.
  if (content.size() > kMax32) return entry;
  entry.crc = crc_of(content);
  TRY(deflate_onto(state_->stream, state_->ready, entry.data, content));
  return entry;
}

struct ZipWriter::State {
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
  };

  // zlib keeps a pointer to its stream, so the stream stays inside this heap object.
  z_stream stream{};
  bool ready = false;
  std::string archive;      // written, not yet taken
  std::uint64_t taken = 0;  // bytes handed out before `archive`
  std::vector<Entry> entries;
  std::unordered_set<std::string> names;

  State() { ready = start_deflate(stream); }
  ~State() {
    if (ready) deflateEnd(&stream);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void append_local_header(const Entry& entry) {
    put32(archive, kLocalHeaderSignature);
    put16(archive, kVersionNeeded);
    put16(archive, entry.flags);
    put16(archive, kMethodDeflate);
    put16(archive, kDosTime);
    put16(archive, kDosDate);
    put32(archive, entry.crc);
    put32(archive, 0);  // compressed size, patched once known
    put32(archive, entry.size);
    put16(archive, static_cast<std::uint16_t>(entry.name.size()));
    put16(archive, 0);  // no extra field
    archive += entry.name;
  }

  void append_central_header(const Entry& entry) {
    put32(archive, kCentralHeaderSignature);
    put16(archive, kVersionMadeBy);
    put16(archive, kVersionNeeded);
    put16(archive, entry.flags);
    put16(archive, kMethodDeflate);
    put16(archive, kDosTime);
    put16(archive, kDosDate);
    put32(archive, entry.crc);
    put32(archive, entry.compressed_size);
    put32(archive, entry.size);
    put16(archive, static_cast<std::uint16_t>(entry.name.size()));
    put16(archive, 0);  // extra field
    put16(archive, 0);  // comment
    put16(archive, 0);  // disk number
    put16(archive, 0);  // internal attributes
    put32(archive, kExternalAttributes);
    put32(archive, entry.offset);
    archive += entry.name;
  }

  // Deflates straight into the archive, with no copy on the way.
  Result<std::uint64_t> append_deflated(std::string_view content) {
    return deflate_onto(stream, ready, archive, content);
  }

  Status check_room(std::string_view name, std::uint64_t size) const {
    if (names.contains(std::string(name))) return fail("Duplicate filename: " + std::string(name));
    if (entries.size() >= kMax16 || name.size() > kMax16 || size > kMax32 || offset() > kMax32)
      return too_large();
    return support::ok();
  }

  std::uint64_t offset() const { return taken + archive.size(); }

  Entry start_entry(std::string_view name, std::uint64_t size, std::uint32_t crc) const {
    Entry entry;
    entry.name = std::string(name);
    entry.flags = is_ascii(name) ? 0 : kUtf8NameFlag;
    entry.offset = static_cast<std::uint32_t>(offset());
    entry.size = static_cast<std::uint32_t>(size);
    entry.crc = crc;
    return entry;
  }

  Status finish_entry(Entry entry, std::uint64_t compressed_size) {
    if (compressed_size > kMax32) return too_large();
    entry.compressed_size = static_cast<std::uint32_t>(compressed_size);
    // The entry's header is still in the buffer: bytes are taken only between entries.
    patch32(archive, entry.offset - taken + kCompressedSizeOffset, entry.compressed_size);
    names.insert(entry.name);
    entries.push_back(std::move(entry));
    return support::ok();
  }
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {}
ZipWriter::~ZipWriter() = default;

void ZipWriter::reserve(std::uint64_t content_bytes, std::size_t entries) {
  // Incompressible content grows by a few bytes per stored block; names are rarely long.
  const std::uint64_t per_entry = kLocalHeaderSize + kCentralHeaderSize + 2 * 64 + 16;
  const std::uint64_t estimate = content_bytes + content_bytes / 2048 + entries * per_entry + kEndRecordSize;
  if (estimate > kMax32) return;
  std::string& archive = state_->archive;
  archive.reserve(static_cast<std::size_t>(estimate));
  // The buffer is filled front to back once: huge pages save a page fault per 4 KiB.
  platform::advise_huge_pages(archive.data(), archive.capacity());
}

std::size_t ZipWriter::buffered() const {
  return state_->archive.size();
}

Status ZipWriter::write_out(const std::function<Status(std::string_view)>& sink) {
  State& state = *state_;
  TRY(sink(state.archive));
  state.taken += state.archive.size();
  state.archive.clear();
  return support::ok();
}

std::uint64_t ZipWriter::size() const {
  return state_->offset();
}

Status ZipWriter::add_file(std::string_view name, std::string_view content) {
  State& state = *state_;
  TRY(state.check_room(name, content.size()));
  State::Entry entry = state.start_entry(name, content.size(), crc_of(content));
  state.append_local_header(entry);
  TRY_ASSIGN(compressed_size, state.append_deflated(content));
  return state.finish_entry(std::move(entry), compressed_size);
}

Status ZipWriter::add_deflated(const DeflatedEntry& deflated) {
  State& state = *state_;
  TRY(state.check_room(deflated.name, deflated.size));
  State::Entry entry = state.start_entry(deflated.name, deflated.size, deflated.crc);
  state.append_local_header(entry);
  state.archive += deflated.data;
  return state.finish_entry(std::move(entry), deflated.data.size());
}

Result<std::string> ZipWriter::finish() {
  State& state = *state_;
  const std::uint64_t directory_offset = state.offset();
  for (const State::Entry& entry : state.entries) state.append_central_header(entry);
  const std::uint64_t directory_size = state.offset() - directory_offset;
  if (directory_offset > kMax32 || directory_size > kMax32) return too_large();

  const auto count = static_cast<std::uint16_t>(state.entries.size());
  std::string& archive = state.archive;
  put32(archive, kEndSignature);
  put16(archive, 0);  // this disk
  put16(archive, 0);  // disk with the central directory
  put16(archive, count);
  put16(archive, count);
  put32(archive, static_cast<std::uint32_t>(directory_size));
  put32(archive, static_cast<std::uint32_t>(directory_offset));
  put16(archive, 0);              // no archive comment
  state.taken += archive.size();  // size() still counts what is handed out here
  return std::move(archive);
}

}  // namespace mirelo::commands
