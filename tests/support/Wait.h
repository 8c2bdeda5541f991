#pragma once

#include <chrono>
#include <functional>

namespace zelvano::testing {

// The factor every time budget of a test is multiplied by: ZELVANO_TEST_TIME_SCALE when it holds a
// number of at least 1, else 1. Slow builds (the sanitizers) and busy machines set it.
double TestTimeScale();

// `budget` multiplied by TestTimeScale().
std::chrono::milliseconds Scaled(std::chrono::milliseconds budget);

// Asks `done` every `interval` until it returns true or the scaled `budget` has passed; true when it did.
// `done` is asked once more when the budget is over, so a condition met during the last sleep counts.
// A budget stops a test that would hang; it is not a speed goal.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds budget = std::chrono::seconds(20),
               std::chrono::milliseconds interval = std::chrono::milliseconds(5));

}  // namespace zelvano::testing
