#include "support/zip_writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <zlib.h>

namespace mirelo::support {

namespace {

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
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint64_t kMax16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
// Content waiting for compression is bounded so memory stays near the archive's own size.
constexpr std::size_t kMaxPendingBytes = 64u << 20;
constexpr unsigned kMaxWorkers = 8;

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::unexpected<Error> too_large() {
  return fail("Archive is too large for the ZIP format");
}

// zlib keeps a pointer to its stream, so the stream stays at one address for its whole life.
struct Deflater {
  z_stream stream{};
  bool ready = false;

  // Level 6, raw deflate with a 32 KiB window, default memory: the settings archives promise.
  Deflater() { ready = deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

struct Job {
  std::string name;
  std::string content;
  std::uint32_t size = 0;  // of the content, which is released once compressed
  std::string compressed;
  std::uint32_t crc = 0;
  bool failed = false;
  bool done = false;  // guarded by the pool's mutex once the job is submitted
};

// Fills in the job's checksum and compressed bytes, and releases its content.
void compress(Deflater& deflater, Job& job) {
  const auto* input = reinterpret_cast<const Bytef*>(job.content.data());
  job.crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), input, job.content.size()));
  z_stream& stream = deflater.stream;
  if (!deflater.ready || deflateReset(&stream) != Z_OK) {
    job.failed = true;
    return;
  }
  const uLong bound = deflateBound(&stream, static_cast<uLong>(job.content.size()));
  job.compressed.resize_and_overwrite(bound, [&](char* out, std::size_t capacity) -> std::size_t {
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(job.content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = static_cast<uInt>(capacity);
    // The output area holds the worst case, so one call finishes the stream.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
      job.failed = true;
      return 0;
    }
    return stream.total_out;
  });
  std::string().swap(job.content);
}

// Worker threads that compress submitted jobs in any order; the writer reassembles them.
class Pool {
 public:
  explicit Pool(unsigned workers) {
    // Without threads every entry is compressed on the caller's thread instead.
    try {
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  bool has_workers() const { return !threads_.empty(); }

  void submit(Job& job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
    }
    work_ready_.notify_one();
  }

  bool is_done(const Job& job) {
    std::lock_guard lock(mutex_);
    return job.done;
  }

  void wait(const Job& job) {
    std::unique_lock lock(mutex_);
    job_done_.wait(lock, [&] { return job.done; });
  }

 private:
  void run() {
    Deflater deflater;
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = queue_.front();
        queue_.pop_front();
      }
      compress(deflater, *job);
      {
        std::lock_guard lock(mutex_);
        job->done = true;
      }
      job_done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

unsigned worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores, kMaxWorkers);
}

}  // namespace

struct ZipWriter::State {
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
  };

  std::string archive;
  std::vector<Entry> entries;
  std::unordered_set<std::string> names;
  std::deque<std::unique_ptr<Job>> pending;  // submitted, in archive order
  std::size_t pending_bytes = 0;
  std::unique_ptr<Deflater> own_deflater;  // used when there are no workers
  // Declared last so its threads are joined before the jobs they point at are freed.
  Pool pool{worker_count()};

  enum class Wait { no, yes };

  // Moves finished jobs from the front of the queue into the archive, in order.
  Status drain(Wait wait) {
    while (!pending.empty()) {
      Job& job = *pending.front();
      if (wait == Wait::yes) {
        pool.wait(job);
      } else if (!pool.is_done(job)) {
        break;
      }
      pending_bytes -= job.size;
      TRY(append(job));
      pending.pop_front();
    }
    return ok();
  }

  Status append(const Job& job) {
    if (job.failed) return fail("Cannot compress " + job.name);
    if (archive.size() > kMax32 || job.compressed.size() > kMax32) return too_large();
    Entry entry;
    entry.name = job.name;
    entry.flags = is_ascii(job.name) ? 0 : kUtf8NameFlag;
    entry.crc = job.crc;
    entry.offset = static_cast<std::uint32_t>(archive.size());
    entry.compressed_size = static_cast<std::uint32_t>(job.compressed.size());
    entry.size = job.size;

    put32(archive, kLocalHeaderSignature);
    put16(archive, kVersionNeeded);
    put16(archive, entry.flags);
    put16(archive, kMethodDeflate);
    put16(archive, kDosTime);
    put16(archive, kDosDate);
    put32(archive, entry.crc);
    put32(archive, entry.compressed_size);
    put32(archive, entry.size);
    put16(archive, static_cast<std::uint16_t>(entry.name.size()));
    put16(archive, 0);  // no extra field
    archive += entry.name;
    archive += job.compressed;
    entries.push_back(std::move(entry));
    return ok();
  }
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {}
ZipWriter::~ZipWriter() = default;

void ZipWriter::reserve(std::uint64_t content_bytes, std::size_t entries) {
  // Stored deflate blocks add a few bytes per 16 KiB to incompressible content.
  const std::uint64_t per_entry = kLocalHeaderSize + kCentralHeaderSize + 2 * 64 + 16;
  const std::uint64_t estimate = content_bytes + content_bytes / 2048 + entries * per_entry + 22;
  if (estimate <= kMax32) state_->archive.reserve(static_cast<std::size_t>(estimate));
}

Status ZipWriter::add_file(std::string_view name, std::string content) {
  State& state = *state_;
  if (state.names.contains(std::string(name))) return fail("Duplicate filename: " + std::string(name));
  if (state.names.size() >= kMax16 || name.size() > kMax16 || content.size() > kMax32) return too_large();
  state.names.emplace(name);

  auto job = std::make_unique<Job>();
  job->name = std::string(name);
  job->size = static_cast<std::uint32_t>(content.size());
  job->content = std::move(content);
  state.pending_bytes += job->size;
  if (state.pool.has_workers()) {
    state.pool.submit(*job);
  } else {
    if (!state.own_deflater) state.own_deflater = std::make_unique<Deflater>();
    compress(*state.own_deflater, *job);
    job->done = true;
  }
  state.pending.push_back(std::move(job));
  TRY(state.drain(State::Wait::no));
  while (state.pending_bytes > kMaxPendingBytes && !state.pending.empty()) {
    state.pool.wait(*state.pending.front());
    TRY(state.drain(State::Wait::no));
  }
  return ok();
}

Result<std::string> ZipWriter::finish() {
  State& state = *state_;
  TRY(state.drain(State::Wait::yes));
  std::string& archive = state.archive;
  const std::uint64_t directory_offset = archive.size();
  for (const State::Entry& entry : state.entries) {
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
  const std::uint64_t directory_size = archive.size() - directory_offset;
  if (directory_offset > kMax32 || directory_size > kMax32) return too_large();

  const auto count = static_cast<std::uint16_t>(state.entries.size());
  put32(archive, kEndSignature);
  put16(archive, 0);  // this disk
  put16(archive, 0);  // disk with the central directory
  put16(archive, count);
  put16(archive, count);
  put32(archive, static_cast<std::uint32_t>(directory_size));
  put32(archive, static_cast<std::uint32_t>(directory_offset));
  put16(archive, 0);  // no archive comment
  return std::move(archive);
}

}  // namespace mirelo::support
