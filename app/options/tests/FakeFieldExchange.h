#pragma once

#include <map>
#include <memory>
#include <optional>

#include "app/options/FieldExchange.h"
#include "app/options/OptionPage.h"

namespace zelvano::testing {

// The fields of a page as a user sees them: the texts of the edits, the states of the check boxes and
// the selected entries of the lists, by control id.
struct FakeFields {
  std::map<int, CString> texts;
  std::map<int, int> checks;
  std::map<int, int> selections;
  // The field that failed last and its message.
  std::optional<int> failed_id;
  CString message;
};

// The exchange over FakeFields, with the data exchange's rules for numbers and check boxes.
class CFakeFieldExchange : public CFieldExchange {
 public:
  CFakeFieldExchange(FakeFields& fields, bool save) : CFieldExchange(save), fields_(fields) {}

  void Check(int id, int& value) override;
  void Unsigned(int id, uint32_t& value, uint32_t low, uint32_t high) override;
  void Text(int id, CString& value) override;
  void ListIndex(int id, int& index) override;
  void Fail(int id, const CString& message) override;

 private:
  FakeFields& fields_;
};

// A page of the sheet whose fields are FakeFields.
class CFakeSheetPage : public COptionSheetPage {
 public:
  explicit CFakeSheetPage(COptionPage& page) : COptionSheetPage(&page) {}
  FakeFields fields;

 protected:
  std::unique_ptr<CFieldExchange> MakeExchange(bool save) override {
    return std::make_unique<CFakeFieldExchange>(fields, save);
  }
};

}  // namespace zelvano::testing
