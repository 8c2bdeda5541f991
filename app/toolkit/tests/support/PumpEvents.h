#pragma once

#include <chrono>
#include <functional>

namespace zelvano::testing {

// Runs the wx event loop (queued events, CallAfter, GTK events) until `done` is true or `deadline`
// (scaled by TestTimeScale) passed; gives `done()` at the end.
bool PumpEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace zelvano::testing
