#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zelvano::testing {

// Sets TZ for the life of the object (and tzset), then puts back what was there.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Central European time with its daylight-saving rule, written out so no zone files are needed.
inline constexpr const char* kCentralEuropeTimeZone = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace zelvano::testing
