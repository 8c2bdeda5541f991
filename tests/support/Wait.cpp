/*
 * Reads a time scale from the environment once and stretches test budgets by it; WaitUntil polls a
 * condition against such a stretched deadline.
 */
#include "tests/support/Wait.h"

#include <cstdlib>
#include <thread>

namespace zelvano::testing {

double TestTimeScale() {
  static const double scale = [] {
    const char* text = std::getenv("ZELVANO_TEST_TIME_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Text with trailing characters, no digits or a value below 1 gives 1: "2.5" gives 2.5, while
    // "3x" and "0.5" give 1.
    return end != text && *end == '\0' && value >= 1.0 ? value : 1.0;
  }();
  return scale;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds budget) {
  // The product is truncated: 25 ms at scale 1.5 gives 37 ms.
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(static_cast<double>(budget.count()) * TestTimeScale()));
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds budget,
               std::chrono::milliseconds interval) {
  const auto end = std::chrono::steady_clock::now() + Scaled(budget);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace zelvano::testing
