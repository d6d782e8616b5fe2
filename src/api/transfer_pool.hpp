#pragma once
// Several transfers of one command at once: one client, and so one kept-alive connection, per
// transfer in flight, with the results taken in the command's order.

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "support/ordered_map.hpp"

namespace mirelo::api {

// The clients of one command run's bulk transfers. They share the pause a 429 asks for.
class TransferClients {
 public:
  // `count` clients (at least one); fails like build_api_client.
  static Result<TransferClients> build(const ApiAccess& access, ApiClientOptions options, std::size_t count);

  // The client for single requests (the tree), which is also the first transfer's.
  ApiClient& main() { return clients_.front(); }
  ApiClient& operator[](std::size_t worker) { return clients_[worker]; }
  std::size_t size() const { return clients_.size(); }

 private:
  explicit TransferClients(std::vector<ApiClient> clients) : clients_(std::move(clients)) {}
  std::vector<ApiClient> clients_;
};

// Runs transfer(i, client) -> Result<T> for i in [0, count), at most clients.size() at once
// (one at a time, in order, on this thread with one client), and hands each value to
// consume(i, T) -> Status (consume(i) for a Status) on this thread strictly in index order. Once a transfer
// has failed no further one starts; those running finish. The error returned is the first in index order, of
// a transfer or of consume, so it is the one a run one at a time would have met.
template <typename Transfer, typename Consume>
Status transfer_in_order(TransferClients& clients, std::size_t count, Transfer&& transfer,
                         Consume&& consume) {
  using Value = decltype(transfer(std::size_t{0}, clients.main()));
  std::atomic<bool> failed{false};
  Status status = support::ok();
  // Results wait for their turn in order; twice the transfers keeps every connection busy
  // while one slow file holds the line.
  const std::size_t window = 2 * clients.size();
  support::ordered_map(
      count, clients.size(), window,
      [&](std::size_t index, std::size_t worker) -> Value {
        // Never consumed: the failure that set the flag comes earlier in order.
        if (failed.load()) return support::fail("Not started after an earlier failure");
        Value value = transfer(index, clients[worker]);
        if (!value) failed.store(true);
        return value;
      },
      [&](std::size_t index, Value&& value) {
        if (!value)
          status = support::fail(std::move(value).error());
        else if constexpr (std::is_void_v<typename Value::value_type>)
          status = consume(index);
        else
          status = consume(index, std::move(*value));
        return status.has_value();
      });
  return status;
}

}  // namespace mirelo::api
