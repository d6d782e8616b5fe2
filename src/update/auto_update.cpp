#include "update/auto_update.hpp"

#include <chrono>

#include "platform/durable_write.hpp"
#include "platform/fs.hpp"
#include "support/log.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "update/install.hpp"
#include "update/update.hpp"

namespace mirelo::update {

namespace {

// Absolute only: a relative or empty value would put the stamp in the current directory.
std::optional<fs::path> usable_directory(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  fs::path path = platform::path_from_utf8(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::uint64_t> seconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Recorded before the server is contacted, so a failing server is not retried all day.
// A failed write is not worth a word: the update is only tried again sooner.
void write_stamp(const fs::path& path, std::optional<std::uint64_t> now) {
  (void)platform::write_file_atomically(path, std::to_string(now.value_or(0)), platform::Replace::yes);
}

// The stamp to consult and rewrite, or none when the automatic update must not run.
std::optional<fs::path> due_stamp(const UpdateEnvironment& environment) {
  if (switched_off(environment.auto_update) || environment.ci) return std::nullopt;
  // A daily notice that the placeholder cannot be reached would only teach users to ignore
  // notices; `mirelo update` still says how to set a server.
  if (!release_server_configured(environment)) {
    support::log::debug("update: no release server configured; no automatic update");
    return std::nullopt;
  }
  auto installation = locate_installation();
  if (!installation || inside_target_directory(installation->executable)) return std::nullopt;
  const auto state = state_directory(environment.state);
  if (!state) return std::nullopt;
  return stamp_path(*state / "halvaro" / "mirelo" / "updates", installation->executable);
}

}  // namespace

bool switched_off(const std::optional<std::string>& value) {
  if (!value || !support::is_valid_utf8(*value)) return false;
  const std::string lowered = support::ascii_lowercase(*value);
  return lowered == "0" || lowered == "false" || lowered == "off";
}

bool inside_target_directory(const fs::path& path) {
  for (const auto& component : path)
    if (component == "target") return true;
  return false;
}

std::optional<fs::path> state_directory(const StateVariables& variables) {
  if (auto local = usable_directory(variables.local_app_data)) return local;
  if (auto home = usable_directory(variables.home)) return *home / ".cache";
  if (auto profile = usable_directory(variables.user_profile)) return *profile / ".cache";
  return std::nullopt;
}

fs::path stamp_path(const fs::path& updates_directory, const fs::path& executable) {
  return updates_directory / support::to_hex(support::sha256(support::utf8_lossy(executable.string())));
}

bool stamp_is_recent(std::string_view content, std::optional<std::uint64_t> now) {
  if (content.starts_with('+')) content.remove_prefix(1);
  const auto stamp = support::parse_u64(content);
  if (!stamp) return false;
  if (!now) return true;
  const std::uint64_t elapsed = *now > *stamp ? *now - *stamp : 0;
  return elapsed < kStampInterval;
}

void run_automatic_update(const UpdateEnvironment& environment) {
  const auto stamp = due_stamp(environment);
  if (!stamp) return;
  const auto now = seconds_since_epoch();
  // A stamp is a short number; reading is capped so a stray huge file costs nothing.
  constexpr std::uint64_t kStampReadLimit = 4096;
  const auto content = platform::read_file(*stamp, kStampReadLimit);
  if (content && content->size() <= kStampReadLimit && stamp_is_recent(*content, now)) return;
  write_stamp(*stamp, now);
  auto report = run_update(CheckOnly::no, Automatic::yes, environment);
  if (!report) {
    support::log::notice("Automatic CLI update skipped: " + report.error().message() +
                         ". Retry with mirelo update.");
  } else if (report->available) {
    support::log::notice("mirelo " + report->latest + ": " + report->action +
                         ". Next invocation uses the new version.");
  }
}

}  // namespace mirelo::update
