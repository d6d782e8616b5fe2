#pragma once
// Work on numbered items spread over a few threads, with the results taken in item order.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace mirelo::support {

// Runs produce(i, w) for i in [0, count) on up to `workers` threads (w < workers names the
// thread, for state each thread keeps to itself) and hands every result to consume(i, result)
// on the calling thread, strictly in index order. At most `window` results
// wait to be consumed, which bounds memory. When consume returns false, no further item starts
// and the call returns once the running ones have ended. An exception thrown by produce (say,
// std::bad_alloc) is thrown again here, in the caller's thread, when its turn comes; if no
// thread can be started the items run on the calling thread.
template <typename Produce, typename Consume>
void ordered_map(std::size_t count, std::size_t workers, std::size_t window, Produce&& produce,
                 Consume&& consume) {
  using Value = decltype(produce(std::size_t{0}, std::size_t{0}));
  struct Slot {
    std::optional<Value> value;
    std::exception_ptr failure;
    bool done = false;
  };
  workers = std::min(workers, count);
  window = std::max<std::size_t>(window, 1);
  if (workers <= 1) {
    for (std::size_t index = 0; index < count; ++index)
      if (!consume(index, produce(index, 0))) return;
    return;
  }

  std::mutex mutex;
  std::condition_variable ready;  // the result the caller waits for has arrived
  std::condition_variable room;   // a window place is free, or the work is over
  std::vector<Slot> slots(count);
  std::size_t next = 0;      // next item to start
  std::size_t consumed = 0;  // items handed to consume
  bool stopping = false;

  const auto work = [&](std::size_t worker) {
    std::unique_lock lock(mutex);
    while (true) {
      room.wait(lock, [&] { return stopping || next >= count || next < consumed + window; });
      if (stopping || next >= count) return;
      const std::size_t index = next++;
      lock.unlock();
      std::optional<Value> value;
      std::exception_ptr failure;
      try {
        value.emplace(produce(index, worker));
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      slots[index].value = std::move(value);
      slots[index].failure = failure;
      slots[index].done = true;
      // The caller waits only for the next result in order.
      if (index == consumed) ready.notify_one();
    }
  };

  std::vector<std::jthread> threads;
  try {
    for (std::size_t worker = 0; worker < workers; ++worker) threads.emplace_back(work, worker);
  } catch (const std::system_error&) {
    // Fewer threads than asked for still finish the work; none at all is handled below.
  }
  const auto finish = [&] {
    {
      std::lock_guard guard(mutex);
      stopping = true;
    }
    room.notify_all();
    threads.clear();  // joins
  };
  if (threads.empty()) {
    for (std::size_t index = 0; index < count; ++index)
      if (!consume(index, produce(index, 0))) return;
    return;
  }

  std::unique_lock lock(mutex);
  while (consumed < count) {
    ready.wait(lock, [&] { return slots[consumed].done; });
    Slot slot = std::move(slots[consumed]);
    ++consumed;
    // Every consumed item frees a place, so every one wakes a waiting worker: waking only when
    // the window was full left a second worker asleep for good once the first kept up alone.
    room.notify_one();
    lock.unlock();
    bool go_on = false;
    try {
      if (slot.failure) std::rethrow_exception(slot.failure);
      go_on = consume(consumed - 1, std::move(*slot.value));
    } catch (...) {
      finish();
      throw;
    }
    if (!go_on) {
      finish();
      return;
    }
    lock.lock();
  }
  lock.unlock();
  finish();
}

}  // namespace mirelo::support
