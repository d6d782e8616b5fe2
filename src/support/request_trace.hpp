#pragma once
// The debug trace of one HTTP request: method, path, status, bytes and milliseconds. It never
// shows the query, a header or the token, so nothing secret can reach the trace.

#include <chrono>
#include <cstdint>

#include "support/http_client.hpp"

namespace mirelo::support {

class RequestTrace {
 public:
  explicit RequestTrace(const HttpRequest& request);
  RequestTrace(const RequestTrace&) = delete;
  RequestTrace& operator=(const RequestTrace&) = delete;
  // A request that ends without finished() (a transport failure) is traced as failed.
  ~RequestTrace();
  // `sent`: the request body's bytes as they went out (a streamed part included).
  void finished(const HttpResponse& response, std::uint64_t sent);

 private:
  const HttpRequest& request_;
  std::chrono::steady_clock::time_point started_;
  bool done_ = false;
};

}  // namespace mirelo::support
