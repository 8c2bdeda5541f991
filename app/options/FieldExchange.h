#pragma once

#include <cstdint>
#include <limits>

#include "platform/text/CString.h"

// The exchange of a page's members with its fields, each field named by its control id. Loading shows
// every member in its field; saving reads every field back into its member. While saving, the first
// field that fails shows its message, puts the focus back into the field and makes every later call do
// nothing, so that the page cannot be left. The options sheet implements it over its controls; tests
// implement it over texts.
class CFieldExchange {
 public:
  explicit CFieldExchange(bool save) : save_(save) {}
  virtual ~CFieldExchange() = default;

  bool saving() const { return save_; }
  bool failed() const { return failed_; }

  // A check box: 0 unticked, 1 ticked, 2 undetermined; any other member value shows unticked.
  virtual void Check(int id, int& value) = 0;
  // A field of an unsigned number in [low, high].
  virtual void Unsigned(int id, uint32_t& value, uint32_t low = 0,
                        uint32_t high = std::numeric_limits<uint32_t>::max()) = 0;
  virtual void Text(int id, CString& value) = 0;
  // The selected entry of a list: -1 for none (and for a typed text that matches no entry).
  virtual void ListIndex(int id, int& index) = 0;
  // Fails field `id` with `message`, for a check of the page's own.
  virtual void Fail(int id, const CString& message) = 0;

 protected:
  void MarkFailed() { failed_ = true; }

 private:
  bool save_;
  bool failed_ = false;
};
