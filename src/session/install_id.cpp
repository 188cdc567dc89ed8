/*
 * Turns a wall-clock time into an id by scaling its ticks to nanoseconds and writing them in hex;
 * makeInstallId supplies the platform's current time.
 */
#include "session/install_id.h"

#include <ratio>

namespace vexto::session {

namespace {

__extension__ using U128 = unsigned __int128;

std::string hex(U128 n) {
  if (n == 0) return "0";
  std::string digits;
  while (n != 0) {
    // The lowest four bits come first, so digits go in at the front: 1000 gives "8", "e8", "3e8".
    digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(n & 0xf)]);
    n >>= 4;
  }
  return digits;
}

}  // namespace

std::string installIdAt(std::chrono::system_clock::time_point now) {
  using Period = std::chrono::system_clock::period;
  const auto ticks = now.time_since_epoch().count();
  U128 nanoseconds = 0;
  // A negative count cast to unsigned would become huge, so it stays 0.
  if (ticks > 0) {
    // Exact in 128 bits whatever the clock's tick length (100 ns on Windows, 1 ns on Linux).
    using ToNano = std::ratio_divide<Period, std::nano>;
    nanoseconds = static_cast<U128>(ticks) * static_cast<U128>(ToNano::num) / static_cast<U128>(ToNano::den);
  }
  return "ins-" + hex(nanoseconds);
}

std::string makeInstallId(platform::Threads& threads) {
  return installIdAt(threads.wallClock());
}

}  // namespace vexto::session
