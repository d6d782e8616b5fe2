#pragma once
// For the platform's stop handlers only: where they record a stop.

namespace mirelo::platform {

// Keeps `number` as the stop signal unless one was recorded already, so the exit status
// names what started the stop. Touches one lock-free atomic only: safe in a signal handler.
void record_stop_signal(int number) noexcept;

}  // namespace mirelo::platform
