/*
 * Loading writes model values into the FakeFields maps by control id, and saving reads them back.
 * Every call returns at once after a failure has been recorded, so the first failing field keeps
 * its id and message. Missing keys read as defaults through operator[]: an empty text, or a check
 * of 0.
 */
#include "app/options/tests/FakeFieldExchange.h"

#include "app/ddx/DataExchange.h"

namespace zelvano::testing {

void CFakeFieldExchange::Check(int id, int& value) {
  if (failed()) return;
  if (saving()) {
    value = fields_.checks[id];
  } else {
    fields_.checks[id] = CheckStateForValue(value);
  }
}

void CFakeFieldExchange::Unsigned(int id, uint32_t& value, uint32_t low, uint32_t high) {
  if (failed()) return;
  if (!saving()) {
    fields_.texts[id] = UnsignedFieldText(value);
    return;
  }
  // A text that does not read as a number within low..high records the failure and leaves value as
  // it was.
  const FieldValue<uint32_t> field = ReadUnsignedField(fields_.texts[id], low, high);
  if (!field.ok()) {
    Fail(id, field.message);
    return;
  }
  value = field.value;
}

void CFakeFieldExchange::Text(int id, CString& value) {
  if (failed()) return;
  if (saving()) {
    value = fields_.texts[id];
  } else {
    fields_.texts[id] = value;
  }
}

void CFakeFieldExchange::ListIndex(int id, int& index) {
  if (failed()) return;
  if (saving()) {
    // A list never given a selection reads as -1, meaning nothing chosen.
    index = fields_.selections.count(id) ? fields_.selections[id] : -1;
  } else {
    fields_.selections[id] = index;
  }
}

void CFakeFieldExchange::Fail(int id, const CString& message) {
  if (failed()) return;
  fields_.failed_id = id;
  fields_.message = message;
  MarkFailed();
}

}  // namespace zelvano::testing
