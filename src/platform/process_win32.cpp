#include <algorithm>
#include <thread>
#include <utility>

#include "platform/process.hpp"
#include "platform/win32.hpp"

namespace mirelo::platform {

namespace {

using win32::handle_from_int;
using win32::handle_to_int;
using win32::last_error;

bool same_name(std::wstring_view left, std::wstring_view right) {
  // Environment names compare without regard to case on Windows.
  return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with the plan's variables set on top, as a UTF-16 block.
std::wstring environment_block(const LaunchPlan& plan) {
  std::vector<std::pair<std::wstring, std::wstring>> added;
  for (const auto& entry : plan.added_environment)
    added.emplace_back(win32::widen(entry.name), win32::widen(entry.value));
  std::wstring block;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // Entries such as "=C:=C:\dir" start with "="; the name ends at the next one.
      const std::size_t equals = text.find(L'=', 1);
      const std::wstring_view name = text.substr(0, equals);
      const bool replaced =
          std::ranges::any_of(added, [&](const auto& pair) { return same_name(pair.first, name); });
      if (!replaced) block.append(text).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : added) block.append(name).append(L"=").append(value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

std::wstring command_line_of(const LaunchPlan& plan) {
  std::vector<std::wstring> words{plan.program.native()};
  for (const auto& argument : plan.arguments) words.push_back(win32::widen(argument));
  return win32::command_line(words);
}

HANDLE open_null(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                       nullptr);
}

// The attribute list that limits inheritance to the child's three standard handles, so a
// pipe this process holds (its own standard output, say) is never kept open by the child.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    // The same handle may serve two streams; the list must name each once.
    std::ranges::sort(handles_);
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritOnly() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct StandardHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

Result<PROCESS_INFORMATION> create_process(const LaunchPlan& plan, const StandardHandles& standard,
                                           DWORD flags, const std::wstring& directory,
                                           DWORD* failure = nullptr) {
  InheritOnly inherit({standard.input, standard.output, standard.error});
  if (inherit.list() == nullptr) return support::fail(last_error());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard.input;
  startup.StartupInfo.hStdOutput = standard.output;
  startup.StartupInfo.hStdError = standard.error;
  startup.lpAttributeList = inherit.list();
  std::wstring command = command_line_of(plan);
  std::wstring environment = environment_block(plan);
  PROCESS_INFORMATION process{};
  const BOOL created =
      ::CreateProcessW(plan.program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                       directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &process);
  if (!created) {
    const DWORD code = ::GetLastError();
    if (failure != nullptr) *failure = code;
    return support::fail(win32::error_of(code));
  }
  return process;
}

// A job that ends every process in it when its last handle closes.
HANDLE create_kill_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

void close_if_open(int& handle) {
  if (handle != -1) ::CloseHandle(handle_from_int(handle));
  handle = -1;
}

}  // namespace

namespace win32 {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is doubled.
    if (c == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows, so trailing backslashes are doubled too.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring command_line(const std::vector<std::wstring>& words) {
  std::wstring line;
  for (const auto& word : words) {
    if (!line.empty()) line.push_back(L' ');
    line += quote_argument(word);
  }
  return line;
}

}  // namespace win32

// pid_ holds the process handle, group_ the job that holds the process and everything it
// starts (see handle_to_int), output_ the reading end of the output pipe.
Result<WatchedChild> WatchedChild::spawn(const LaunchPlan& plan) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return support::fail(last_error());
  OwnedHandle reader(read_end);
  OwnedHandle writer(write_end);
  if (!::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) return support::fail(last_error());
  OwnedHandle null_input(open_null(GENERIC_READ));
  OwnedHandle null_error(open_null(GENERIC_WRITE));
  if (!null_input.valid() || !null_error.valid()) return support::fail(last_error());
  OwnedHandle job(create_kill_job());
  if (!job.valid()) return support::fail(last_error());
  // Suspended until it is in the job, so nothing it starts can escape the job.
  TRY_ASSIGN(process, create_process(plan, {null_input.get(), write_end, null_error.get()},
                                     CREATE_SUSPENDED | CREATE_NO_WINDOW, {}));
  OwnedHandle thread(process.hThread);
  OwnedHandle child(process.hProcess);
  if (!::AssignProcessToJobObject(job.get(), child.get()) ||
      ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const support::Error error = last_error();
    ::TerminateProcess(child.get(), 1);
    ::WaitForSingleObject(child.get(), INFINITE);
    return support::fail(error);
  }
  WatchedChild watched(handle_to_int(child.release()), std::move(reader));
  watched.group_ = handle_to_int(job.release());
  return watched;
}

WatchedChild::WatchedChild(WatchedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(std::exchange(other.group_, -1)),
      output_(std::move(other.output_)) {}

WatchedChild::~WatchedChild() {
  if (pid_ != -1) terminate();
  output_.reset();
  // Closing the job ends whatever the child left running.
  close_if_open(group_);
}

Result<std::optional<ExitStatus>> WatchedChild::try_wait() {
  if (pid_ == -1) return support::fail(win32::error_of(ERROR_INVALID_HANDLE));
  HANDLE process = handle_from_int(pid_);
  const DWORD state = ::WaitForSingleObject(process, 0);
  if (state == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
  if (state != WAIT_OBJECT_0) return support::fail(last_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return support::fail(last_error());
  close_if_open(pid_);
  return std::optional<ExitStatus>{ExitStatus{static_cast<int>(code)}};
}

void WatchedChild::terminate() {
  if (group_ != -1) ::TerminateJobObject(handle_from_int(group_), 1);
  if (pid_ == -1) return;
  HANDLE process = handle_from_int(pid_);
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, INFINITE);
  close_if_open(pid_);
}

Result<bool> WatchedChild::read_output(std::string& into, std::size_t limit, std::chrono::milliseconds wait) {
  if (!output_.valid()) return true;
  HANDLE pipe = output_.get();
  // Anonymous pipes have no overlapped reads, so waiting for the first bytes is a short poll.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return true;
      return support::fail(last_error());
    }
    if (available > 0) break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return true;
      return support::fail(last_error());
    }
    if (available == 0) return false;
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return true;
      return support::fail(last_error());
    }
    const std::size_t room = limit > into.size() ? limit - into.size() : 0;
    into.append(buffer, std::min<std::size_t>(room, got));
  }
}

Status spawn_detached(const LaunchPlan& plan) {
  OwnedHandle null_input(open_null(GENERIC_READ));
  OwnedHandle null_output(open_null(GENERIC_WRITE));
  if (!null_input.valid() || !null_output.valid()) return support::fail(last_error());
  const StandardHandles standard{null_input.get(), null_output.get(), null_output.get()};
  // The root of the program's drive: holding no other directory open keeps it deletable.
  const std::wstring directory = plan.program.root_path().native();
  // Outside any job of ours, so closing a terminal's job cannot end the apply half-way;
  // where the job forbids leaving it, the child stays in it.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  DWORD failure = ERROR_SUCCESS;
  auto process = create_process(plan, standard, flags | CREATE_BREAKAWAY_FROM_JOB, directory, &failure);
  if (!process && failure == ERROR_ACCESS_DENIED) process = create_process(plan, standard, flags, directory);
  if (!process) return support::fail(process.error());
  ::CloseHandle(process->hThread);
  ::CloseHandle(process->hProcess);
  return {};
}

bool process_is_gone(std::uint64_t id) {
  if (id == 0 || id > 0xFFFFFFFFu) return false;
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  // No such process is the one refusal that says so; "access denied" means it runs.
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const OwnedHandle owned(process);
  DWORD code = 0;
  return ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
}

}  // namespace mirelo::platform
