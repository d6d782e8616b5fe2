#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/process.hpp"

extern char** environ;

namespace mirelo::platform {

namespace {

support::Error os_error(int code) {
  return support::Error(std::strerror(code));
}

// The argument and environment vectors as execve wants them; the strings stay owned here.
class ExecVectors {
 public:
  explicit ExecVectors(const LaunchPlan& plan) {
    arguments_.push_back(plan.program.string());
    arguments_.insert(arguments_.end(), plan.arguments.begin(), plan.arguments.end());
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const bool replaced = std::ranges::any_of(plan.added_environment, [&](const EnvironmentEntry& added) {
        return text.size() > added.name.size() && text.starts_with(added.name) &&
               text[added.name.size()] == '=';
      });
      if (!replaced) environment_.emplace_back(text);
    }
    for (const auto& added : plan.added_environment) environment_.push_back(added.name + "=" + added.value);
    for (auto& text : arguments_) argv_.push_back(text.data());
    argv_.push_back(nullptr);
    for (auto& text : environment_) envp_.push_back(text.data());
    envp_.push_back(nullptr);
  }
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

ExitStatus exit_status_of(int raw) {
  if (WIFEXITED(raw)) return ExitStatus{WEXITSTATUS(raw)};
  return ExitStatus{std::nullopt};
}

pid_t wait_blocking(pid_t pid) {
  int raw = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &raw, 0);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Owns the spawn attribute objects so every exit path destroys them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A child must not inherit ignored signals or a blocked mask from us.
void reset_signals(posix_spawnattr_t& attributes) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
}

// Only async-signal-safe calls: this runs between fork and exec.
[[noreturn]] void exec_detached_grandchild(char* const* argv, char* const* envp, int error_fd) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    ::sigaction(signal_number, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (null_fd > 2) ::close(null_fd);
  }
  // Holding no directory open keeps the child from pinning one it does not need;
  // staying in the inherited one if that fails is harmless.
  [[maybe_unused]] const int chdir_result = ::chdir("/");
  ::execve(argv[0], argv, envp);
  const int code = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(error_fd, &code, sizeof code);
  ::_exit(127);
}

}  // namespace

Result<WatchedChild> WatchedChild::spawn(const LaunchPlan& plan) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return support::fail(os_error(errno));
  OwnedHandle reader(pipe_fds[0]);
  OwnedHandle writer(pipe_fds[1]);
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, writer.get(), 1);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  reset_signals(setup.attributes);
  ExecVectors vectors(plan);
  pid_t pid = -1;
  const int code = ::posix_spawn(&pid, vectors.argv()[0], &setup.actions, &setup.attributes, vectors.argv(),
                                 vectors.envp());
  // Only the child may hold the writing end, or the reader would never see the end of stream.
  writer.reset();
  if (code != 0) return support::fail(os_error(code));
  ::fcntl(reader.get(), F_SETFL, ::fcntl(reader.get(), F_GETFL) | O_NONBLOCK);
  return WatchedChild(pid, std::move(reader));
}

WatchedChild::WatchedChild(WatchedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(std::exchange(other.group_, -1)),
      output_(std::move(other.output_)) {}

WatchedChild::~WatchedChild() {
  if (pid_ >= 0) terminate();
}

Result<std::optional<ExitStatus>> WatchedChild::try_wait() {
  if (pid_ < 0) return support::fail(os_error(ECHILD));
  int raw = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &raw, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return support::fail(os_error(errno));
  if (result == 0) return std::optional<ExitStatus>{};
  pid_ = -1;
  return std::optional<ExitStatus>{exit_status_of(raw)};
}

void WatchedChild::terminate() {
  // The child leads its own group; signalling the group also reaches its descendants.
  const bool group_signalled = group_ > 0 && ::kill(-group_, SIGKILL) == 0;
  if (pid_ < 0) return;
  if (!group_signalled) ::kill(pid_, SIGKILL);
  wait_blocking(pid_);
  pid_ = -1;
}

Result<bool> WatchedChild::read_output(std::string& into, std::size_t limit, std::chrono::milliseconds wait) {
  if (!output_.valid()) return true;
  pollfd watched{output_.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&watched, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return support::fail(os_error(errno));
  if (ready == 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      return support::fail(os_error(errno));
    }
    const std::size_t room = limit > into.size() ? limit - into.size() : 0;
    into.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
}

Status spawn_detached(const LaunchPlan& plan) {
  ExecVectors vectors(plan);
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return support::fail(os_error(errno));
  OwnedHandle reader(error_pipe[0]);
  OwnedHandle writer(error_pipe[1]);
  const pid_t middle = ::fork();
  if (middle < 0) return support::fail(os_error(errno));
  if (middle == 0) {
    // The middle process exits at once, so the grandchild is adopted by init and
    // never becomes our zombie; setsid detaches it from our terminal and signals.
    // (It only calls _exit, so the owners' destructors never run on this side.)
    ::close(reader.get());
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) exec_detached_grandchild(vectors.argv(), vectors.envp(), writer.get());
    if (grandchild < 0) {
      const int code = errno;
      [[maybe_unused]] const ssize_t ignored = ::write(writer.get(), &code, sizeof code);
    }
    ::_exit(0);
  }
  writer.reset();
  wait_blocking(middle);
  // The pipe closes on a successful exec; otherwise it carries the errno of the failure.
  int code = 0;
  ssize_t got;
  do {
    got = ::read(reader.get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof code)) return support::fail(os_error(code));
  return {};
}

bool process_is_gone(std::uint64_t id) {
  // Only a positive id names one process; 0 and negative values address groups.
  if (id == 0 || id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

}  // namespace mirelo::platform
