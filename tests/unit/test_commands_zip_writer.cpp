/*
 * Checks ZipWriter by reading its archives back with a small parser of its own. The parser finds
 * the end record, walks the central directory, compares each local header with its central entry,
 * inflates the data with zlib and checks the CRC. build passes name and content pairs through
 * add_file and finish. The tests cover fixed metadata, identical bytes for identical input, output
 * handed out in pieces with write_out, duplicate names, the 16-bit entry limit and the empty
 * archive.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "commands/zip_writer.hpp"

namespace {

using mirelo::commands::ZipWriter;

// Fields are little-endian. Each byte is cast to unsigned char first, so a byte above 0x7F does
// not sign-extend; for example, bytes 0x50 0x4B read as 0x4B50.
std::uint32_t read16(const std::string& data, std::size_t at) {
  return static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
}
std::uint32_t read32(const std::string& data, std::size_t at) {
  return read16(data, at) | read16(data, at + 2) << 16;
}

// A negative windowBits of -15 selects raw deflate with no zlib header. The output is sized to the
// expected length, so one Z_FINISH call must reach the stream end and use up all input, or the
// entry fails.
std::string inflate_raw(std::string_view compressed, std::size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);
  inflateEnd(&stream);
  return out;
}

struct ParsedEntry {
  std::string name;
  std::uint32_t made_by, needed, flags, method, time, date, external;
  std::string content;
};

// A reader written from the format description, independent of the writer's code.
std::vector<ParsedEntry> parse_archive(const std::string& zip) {
  // The end record is taken to be the last 22 bytes, which holds only when there is no archive
  // comment; the next check confirms the comment length is 0.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(read32(zip, end), 0x06054b50u);
  EXPECT_EQ(read16(zip, end + 20), 0u);  // no comment
  const std::uint32_t count = read16(zip, end + 10);
  std::size_t at = read32(zip, end + 16);
  // The central directory starts at the offset stored at end+16 and spans the size at end+12; it
  // must end exactly where the end record begins.
  EXPECT_EQ(at + read32(zip, end + 12), end);
  std::vector<ParsedEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(read32(zip, at), 0x02014b50u);
    ParsedEntry e;
    e.made_by = read16(zip, at + 4);
    e.needed = read16(zip, at + 6);
    e.flags = read16(zip, at + 8);
    e.method = read16(zip, at + 10);
    e.time = read16(zip, at + 12);
    e.date = read16(zip, at + 14);
    const std::uint32_t crc = read32(zip, at + 16), packed = read32(zip, at + 20),
                        size = read32(zip, at + 24);
    const std::uint32_t name_length = read16(zip, at + 28);
    e.external = read32(zip, at + 38);
    const std::size_t local = read32(zip, at + 42);
    e.name = zip.substr(at + 46, name_length);
    // Each central entry is 46 fixed bytes followed by the name, the extra field (its length is at
    // +30) and the comment (its length is at +32).
    at += 46 + name_length + read16(zip, at + 30) + read16(zip, at + 32);

    // The local header repeats what the central one says, field by field, with no data
    // descriptor: readers that stream an archive see only the local headers.
    EXPECT_EQ(read32(zip, local), 0x04034b50u);
    EXPECT_EQ(read16(zip, local + 4), e.needed) << e.name;
    EXPECT_EQ(read16(zip, local + 6), e.flags) << e.name;
    EXPECT_EQ(read16(zip, local + 8), e.method) << e.name;
    EXPECT_EQ(read16(zip, local + 10), e.time) << e.name;
    EXPECT_EQ(read16(zip, local + 12), e.date) << e.name;
    EXPECT_EQ(read32(zip, local + 14), crc) << e.name;
    EXPECT_EQ(read32(zip, local + 18), packed) << e.name;
    EXPECT_EQ(read32(zip, local + 22), size) << e.name;
    EXPECT_EQ(read16(zip, local + 26), name_length) << e.name;
    EXPECT_EQ(zip.substr(local + 30, name_length), e.name);
    // Data starts after the local header's 30 fixed bytes, the name and the local extra field,
    // whose length at +28 is read separately because it need not match the central one.
    const std::size_t data = local + 30 + name_length + read16(zip, local + 28);
    e.content = inflate_raw(std::string_view(zip).substr(data, packed), size);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(size)), crc);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string build(const std::vector<std::pair<std::string, std::string>>& files) {
  ZipWriter writer;
  // 8u << 20 is 8388608 bytes, far more than these archives use.
  writer.reserve(8u << 20, files.size());  // more than needed: only the used part is filled
  for (const auto& [name, content] : files) EXPECT_TRUE(writer.add_file(name, content));
  auto archive = writer.finish();
  EXPECT_TRUE(archive);
  // On failure, the EXPECT has already recorded the error, and an empty string lets the caller go
  // on to fail on content.
  return archive ? *archive : std::string();
}

TEST(CommandsZipWriter, WritesDeflatedEntriesWithFixedMetadata) {
  // 200000 copies of one byte deflate to very little, which is what the size bound at the end of
  // this test relies on.
  const std::string large(200000, 'x');
  const std::string zip =
      build({{"assets/theme.css", "body{}\n"}, {"assets/caf\xC3\xA9.css", ""}, {"layout/a.liquid", large}});
  const auto entries = parse_archive(zip);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "assets/theme.css");
  EXPECT_EQ(entries[0].content, "body{}\n");
  EXPECT_EQ(entries[0].flags, 0u);
  EXPECT_EQ(entries[1].name, "assets/caf\xC3\xA9.css");
  EXPECT_EQ(entries[1].content, "");
  // Bit 11 is set only for the non-ASCII name; the ASCII name in the first entry has all flags at
  // 0.
  EXPECT_EQ(entries[1].flags, 0x0800u);  // UTF-8 name
  EXPECT_EQ(entries[2].content, large);
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, 8u);
    // Date, time and attributes are the same for every entry, so the output does not depend on the
    // clock or on file modes, which is what SameInputGivesSameBytes relies on.
    EXPECT_EQ(e.date, 0x0021u);
    EXPECT_EQ(e.time, 0u);
    EXPECT_EQ(e.external, 0x81A40000u);
    EXPECT_EQ(e.made_by >> 8, 3u);  // Unix, so unzip applies the mode
  }
  EXPECT_LT(zip.size(), 2000u);  // the repetitive entry really is compressed
}

TEST(CommandsZipWriter, SameInputGivesSameBytes) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a/b.txt", "hello"}, {"c/d.txt", "world"}};
  EXPECT_EQ(build(files), build(files));
}

// Bytes written out between entries, by add_file or add_deflated, leave the archive as it
// would be built whole: the offsets in the later headers count what was already handed out.
TEST(CommandsZipWriter, WritingOutInPiecesGivesTheSameArchive) {
  // The 70000-byte middle entry goes through Deflater and add_deflated, so both ways of adding an
  // entry are mixed with write_out.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a/b.txt", "hello"}, {"c/d.txt", std::string(70000, 'y')}, {"e/f.txt", "world"}};
  std::string pieces;
  const auto sink = [&pieces](std::string_view bytes) {
    pieces += bytes;
    return mirelo::support::ok();
  };
  ZipWriter writer;
  mirelo::commands::Deflater deflater;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, content] = files[i];
    if (i == 1) {
      auto entry = deflater.deflate(name, content);
      ASSERT_TRUE(entry);
      ASSERT_TRUE(writer.add_deflated(*entry));
    } else {
      ASSERT_TRUE(writer.add_file(name, content));
    }
    ASSERT_TRUE(writer.write_out(sink));
    // After each write_out the writer holds nothing, so later local-header offsets must come from
    // a running count rather than from the buffer length.
    EXPECT_EQ(writer.buffered(), 0u);
  }
  auto rest = writer.finish();
  ASSERT_TRUE(rest);
  pieces += *rest;
  EXPECT_EQ(pieces, build(files));
  // size() counts every byte produced, both those already handed to the sink and those returned by
  // finish.
  EXPECT_EQ(writer.size(), pieces.size());
  EXPECT_EQ(parse_archive(pieces).size(), 3u);
}

TEST(CommandsZipWriter, RefusesARepeatedName) {
  ZipWriter writer;
  ASSERT_TRUE(writer.add_file("assets/a.css", "1"));
  const auto repeated = writer.add_file("assets/a.css", "2");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().display(), "Duplicate filename: assets/a.css");
  auto archive = writer.finish();
  ASSERT_TRUE(archive);
  // The refused duplicate leaves the first entry in place and does not stop finish from completing
  // the archive.
  EXPECT_EQ(parse_archive(*archive).size(), 1u);
}

// The classic format counts entries in 16 bits: the last entry that fits is taken and the next
// one refused, rather than written into an archive whose count wraps to 0.
TEST(CommandsZipWriter, HoldsAtMost65535Entries) {
  mirelo::commands::Deflater deflater;
  // One empty entry is deflated once and reused under new names, which avoids 65535 separate
  // compressions.
  auto entry = deflater.deflate("", "");
  ASSERT_TRUE(entry);
  ZipWriter writer;
  for (int index = 0; index < 65535; ++index) {
    entry->name = "assets/" + std::to_string(index);
    ASSERT_TRUE(writer.add_deflated(*entry)) << index;
  }
  entry->name = "assets/65535";
  const auto refused = writer.add_deflated(*entry);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Archive is too large for the ZIP format");

  auto archive = writer.finish();
  ASSERT_TRUE(archive);
  const std::size_t end = archive->size() - 22;
  // 65535 is the largest count 16 bits can hold, so both end-record counts reach their limit
  // exactly.
  EXPECT_EQ(read16(*archive, end + 8), 65535u);   // entries on this disk
  EXPECT_EQ(read16(*archive, end + 10), 65535u);  // entries in all
}

TEST(CommandsZipWriter, EmptyArchiveIsJustTheEndRecord) {
  // With no entries, the archive is the 4-byte signature followed by 18 zero bytes: counts,
  // directory size and offset, and comment length are all 0.
  EXPECT_EQ(build({}), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

}  // namespace
