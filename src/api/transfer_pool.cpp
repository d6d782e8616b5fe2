/*
 * Builds the clients for a command's concurrent transfers. One RetryGate is made first when the
 * options lack one, so all the clients pause together after a 429, and a count of zero still
 * yields one client.
 */
#include "api/transfer_pool.hpp"

#include <algorithm>
#include <memory>

#include "api/retry.hpp"

namespace mirelo::api {

Result<TransferClients> TransferClients::build(const ApiAccess& access, ApiClientOptions options,
                                               std::size_t count) {
  if (!options.gate) options.gate = std::make_shared<RetryGate>();
  std::vector<ApiClient> clients;
  clients.reserve(std::max<std::size_t>(count, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
    TRY_ASSIGN(client, build_api_client(access, options));
    clients.push_back(std::move(client));
  }
  return TransferClients(std::move(clients));
}

}  // namespace mirelo::api
