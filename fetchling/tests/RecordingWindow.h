#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/window/WindowMessage.h"

namespace zelvano::testing {

// A window that keeps the wparam of every message posted to it.
class RecordingWindow : public CMessageWindow {
 public:
  bool Post(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lparam != 0) unexpected_lparam_ = true;
    messages_.push_back(message);
    wparams_.push_back(wparam);
    return true;
  }
  std::vector<uint32_t> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<uintptr_t> wparams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wparams_;
  }
  bool unexpected_lparam() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unexpected_lparam_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> messages_;
  std::vector<uintptr_t> wparams_;
  bool unexpected_lparam_ = false;
};

}  // namespace zelvano::testing
