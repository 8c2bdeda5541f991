/*
 * Runs the exchange against real wx controls in a dialog, with the message box hooked so that its
 * texts are collected instead of shown. Each test loads the members into the controls, edits the
 * controls and saves. It then compares the members, the messages, the focus and the selection.
 */
#include "app/ddx/DialogDataExchange.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "platform/ui/MessageBox.h"
#include "tests/support/PrintCString.h"

namespace {

// RecordMessage is a plain function, so it reaches the current fixture's vector through this
// pointer, which SetUp sets and TearDown clears.
std::vector<std::string>* g_messages = nullptr;

void RecordMessage(const CString& text) { g_messages->push_back(text.ToUtf8()); }

// A dialog with a text, a number, a second text and a three-state box, in that exchange order.
class ExchangeDialog : public wxDialog, public CDataExchangeWindow {
 public:
  ExchangeDialog() : wxDialog(nullptr, wxID_ANY, "exchange") {
    // The controls are children of the dialog and are deleted with it.
    name_edit = new wxTextCtrl(this, wxID_ANY);
    count_edit = new wxTextCtrl(this, wxID_ANY);
    note_edit = new wxTextCtrl(this, wxID_ANY);
    box = new wxCheckBox(this, wxID_ANY, "box", wxDefaultPosition, wxDefaultSize, wxCHK_3STATE);
    plain_box = new wxCheckBox(this, wxID_ANY, "plain");
  }

  void DoDataExchange(CDataExchange& dx) override {
    dx.Text(name_edit, name);
    dx.Signed(count_edit, count, -5, 15);
    dx.Text(note_edit, note);
    dx.Check(box, state);
    dx.Check(plain_box, plain_state);
  }

  CString name = u"名";
  int32_t count = 7;
  CString note = u"n";
  // With the three-state box, 2 loads as the undetermined state.
  int state = 2;
  int plain_state = 1;
  wxTextCtrl* name_edit;
  wxTextCtrl* count_edit;
  wxTextCtrl* note_edit;
  wxCheckBox* box;
  wxCheckBox* plain_box;
};

class DialogDataExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages = &messages_;
    SetMessageBoxHook(&RecordMessage);
  }
  void TearDown() override {
    // The hook goes before the pointer, so no later message box reaches this fixture's vector.
    SetMessageBoxHook(nullptr);
    g_messages = nullptr;
  }
  std::vector<std::string> messages_;
};

TEST_F(DialogDataExchangeTest, LoadsAndSavesEveryKindOfField) {
  ExchangeDialog dialog;
  ASSERT_TRUE(dialog.UpdateData(false));
  EXPECT_EQ(dialog.name_edit->GetValue(), wxString::FromUTF8("名"));
  EXPECT_EQ(dialog.count_edit->GetValue(), "7");
  EXPECT_EQ(dialog.box->Get3StateValue(), wxCHK_UNDETERMINED);
  EXPECT_TRUE(dialog.plain_box->GetValue());

  // " -5 " is the lower bound with blanks around it, so it is accepted. name_edit is left as
  // loaded, so name keeps its value.
  dialog.count_edit->SetValue(" -5 ");
  dialog.note_edit->SetValue("neu");
  dialog.box->Set3StateValue(wxCHK_CHECKED);
  dialog.plain_box->SetValue(false);
  ASSERT_TRUE(dialog.UpdateData(true));
  EXPECT_EQ(dialog.count, -5);
  EXPECT_EQ(dialog.note, CString(u"neu"));
  EXPECT_EQ(dialog.state, 1);
  EXPECT_EQ(dialog.plain_state, 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(DialogDataExchangeTest, CheckValuesOutsideTheStatesShowUnticked) {
  ExchangeDialog dialog;
  // Each pass loads and saves again on the same dialog. The saved state comes from the box, which
  // showed unticked, so it reads back as 0.
  for (int value : {5, -1}) {
    dialog.state = value;
    dialog.plain_state = 2;  // a two-state box cannot show the undetermined state
    ASSERT_TRUE(dialog.UpdateData(false));
    EXPECT_EQ(dialog.box->Get3StateValue(), wxCHK_UNCHECKED);
    EXPECT_FALSE(dialog.plain_box->GetValue());
    ASSERT_TRUE(dialog.UpdateData(true));
    EXPECT_EQ(dialog.state, 0);
  }
}

TEST_F(DialogDataExchangeTest, FirstFailingFieldStopsTheExchange) {
  ExchangeDialog dialog;
  ASSERT_TRUE(dialog.UpdateData(false));
  // Shown, because the test then asks which window holds the focus.
  dialog.Show();
  dialog.name_edit->SetValue("other");
  // 16 is one above the range -5 to 15, so count is the failing field. Note and box come after it
  // in exchange order.
  dialog.count_edit->SetValue("16");
  dialog.note_edit->SetValue("not taken");
  dialog.box->Set3StateValue(wxCHK_CHECKED);
  EXPECT_FALSE(dialog.UpdateData(true));
  EXPECT_EQ(messages_, std::vector<std::string>{"“请填入一个在-5和15之间的整数。”"});
  // Fields before the failing one are stored, those after it are not.
  EXPECT_EQ(dialog.name, CString(u"other"));
  EXPECT_EQ(dialog.count, 7);
  EXPECT_EQ(dialog.note, CString(u"n"));
  EXPECT_EQ(dialog.state, 2);
  EXPECT_EQ(wxWindow::FindFocus(), dialog.count_edit);
  long from = 0;
  long to = 0;
  dialog.count_edit->GetSelection(&from, &to);
  EXPECT_EQ(from, 0);
  // The selection 0 to 2 covers the whole text "16".
  EXPECT_EQ(to, 2);

  dialog.count_edit->SetValue("x");
  // A new UpdateData starts a fresh exchange, so the field is checked again and now fails as no
  // number at all.
  EXPECT_FALSE(dialog.UpdateData(true));
  EXPECT_EQ(messages_.back(), "请键入一个整数。");
  dialog.Hide();
}

}  // namespace
