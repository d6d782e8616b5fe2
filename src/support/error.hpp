#pragma once
// The one failure type of the program: a message with an optional cause chain.
// Only main prints an error; everything else returns it as a value.
// Callers that must tell failures apart read the kind set where the error was born, never
// its text: the text is for people and gains context as the error travels up.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace mirelo::support {

enum class ErrorKind {
  other,               // nothing a caller tells apart
  not_found,           // nothing at a path (it, or a folder on the way, is missing); code: the OS's
  system,              // any other failure of an OS call; code: the OS's error number
  changed_since_scan,  // a local file no longer holds what its scan read
  interrupted,         // a stop signal cut the work short
  http_status,         // the server answered with a failing status; code: that status
  transport,           // no usable answer arrived; code: libcurl's CURLcode
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, ErrorKind kind, long code = 0)
      : message_(std::move(message)), kind_(kind), code_(code) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
  Error(std::string message, ErrorKind kind, long code, Error cause)
      : message_(std::move(message)),
        cause_(std::make_shared<const Error>(std::move(cause))),
        kind_(kind),
        code_(code) {}

  // The message of this link only, without its causes.
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // What this link itself is; context wrapped around an error is ErrorKind::other.
  ErrorKind kind() const { return kind_; }
  // The number that goes with the kind (see ErrorKind), 0 when none does.
  long code() const { return code_; }

  // The outermost link of the chain with `kind`, or nullptr: context added around an error
  // never hides what it is.
  const Error* find(ErrorKind kind) const {
    for (const Error* link = this; link != nullptr; link = link->cause())
      if (link->kind_ == kind) return link;
    return nullptr;
  }
  bool has_kind(ErrorKind kind) const { return find(kind) != nullptr; }
  // The code of the outermost link with `kind` (the HTTP status, the CURLcode), if any.
  std::optional<long> code_of(ErrorKind kind) const {
    const Error* link = find(kind);
    if (link == nullptr) return std::nullopt;
    return link->code_;
  }

  // Messages from outermost to innermost, joined by ": ".
  std::string display() const {
    std::string text = message_;
    for (const Error* link = cause(); link != nullptr; link = link->cause()) {
      text += ": ";
      text += link->message();
    }
    return text;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  ErrorKind kind_ = ErrorKind::other;
  long code_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// A new error with no cause, ready to return from a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
// A new error of a kind callers tell apart.
inline std::unexpected<Error> fail(std::string message, ErrorKind kind, long code = 0) {
  return std::unexpected<Error>(Error(std::move(message), kind, code));
}
// A context message wrapped around an existing error.
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}
// Passes an existing error on unchanged.
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// `error` with `last` after its innermost cause: advice that follows the whole chain, so the
// text before it stays exactly what it was.
inline Error append_cause(const Error& error, Error last) {
  Error rest = error.cause() == nullptr ? std::move(last) : append_cause(*error.cause(), std::move(last));
  return Error(error.message(), error.kind(), error.code(), std::move(rest));
}

// "{system text}: {path}": an I/O error with the file it is about as its cause. The whole
// chain of `error` becomes the first message, so the text reads the same, and it keeps the
// kind (and code) found first in that chain.
inline Error naming_path(const Error& error, std::string path) {
  const Error* kinded = &error;
  while (kinded->kind() == ErrorKind::other && kinded->cause() != nullptr) kinded = kinded->cause();
  return Error(error.display(), kinded->kind(), kinded->code(), Error(std::move(path)));
}

inline Status ok() {
  return {};
}

}  // namespace mirelo::support

// Propagation helpers: return the error of `expr` from the enclosing function.
#define MIRELO_CONCAT_INNER(a, b) a##b
#define MIRELO_CONCAT(a, b) MIRELO_CONCAT_INNER(a, b)

#define TRY(expr)                                                                                 \
  do {                                                                                            \
    auto&& mirelo_try_result = (expr);                                                            \
    if (!mirelo_try_result)                                                                       \
      return ::std::unexpected<::mirelo::support::Error>(::std::move(mirelo_try_result).error()); \
  } while (false)

// Declares `var` with the value of `expr`, or returns its error.
#define TRY_ASSIGN(var, expr)                                       \
  auto MIRELO_CONCAT(mirelo_try_, __LINE__) = (expr);               \
  if (!MIRELO_CONCAT(mirelo_try_, __LINE__))                        \
    return ::std::unexpected<::mirelo::support::Error>(             \
        ::std::move(MIRELO_CONCAT(mirelo_try_, __LINE__)).error()); \
  auto var = ::std::move(*MIRELO_CONCAT(mirelo_try_, __LINE__))
