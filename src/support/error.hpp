#pragma once
// The one failure type of the program: a message with an optional cause chain.
// Only main prints an error; everything else returns it as a value.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace mirelo::support {

class Error {
public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The message of this link only, without its causes.
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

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
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// A new error with no cause, ready to return from a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
// A context message wrapped around an existing error.
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}
// Passes an existing error on unchanged.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// `error` with `last` after its innermost cause: advice that follows the whole chain, so the
// text before it stays exactly what it was.
inline Error append_cause(const Error& error, Error last) {
  if (error.cause() == nullptr) return Error(error.message(), std::move(last));
  return Error(error.message(), append_cause(*error.cause(), std::move(last)));
}

inline Status ok() { return {}; }

}  // namespace mirelo::support

// Propagation helpers: return the error of `expr` from the enclosing function.
#define MIRELO_CONCAT_INNER(a, b) a##b
#define MIRELO_CONCAT(a, b) MIRELO_CONCAT_INNER(a, b)

#define TRY(expr)                                                         \
  do {                                                                    \
    auto&& mirelo_try_result = (expr);                                    \
    if (!mirelo_try_result)                                               \
      return ::std::unexpected<::mirelo::support::Error>(                 \
          ::std::move(mirelo_try_result).error());                        \
  } while (false)

// Declares `var` with the value of `expr`, or returns its error.
#define TRY_ASSIGN(var, expr)                                                     \
  auto MIRELO_CONCAT(mirelo_try_, __LINE__) = (expr);                             \
  if (!MIRELO_CONCAT(mirelo_try_, __LINE__))                                      \
    return ::std::unexpected<::mirelo::support::Error>(                           \
        ::std::move(MIRELO_CONCAT(mirelo_try_, __LINE__)).error());               \
  auto var = ::std::move(*MIRELO_CONCAT(mirelo_try_, __LINE__))
