/*
 * Checks that after UseChineseInterface every dialog the program shows labels its buttons in
 * Chinese: the message box, the question, a wx dialog with standard buttons, and GTK's file and
 * folder choosers. A GLib timeout polls for the open modal dialog, walks its GTK widget tree
 * collecting the label texts found inside buttons, and cancels the dialog so that the modal call
 * returns.
 */
#include "app/toolkit/Language.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>

#include "app/toolkit/WxMessageBox.h"
#include "platform/ui/MessageBox.h"

namespace {

void CollectLabels(GtkWidget* widget, bool in_button, std::vector<std::string>* labels);

void CollectChild(GtkWidget* child, gpointer data) {
  auto* state = static_cast<std::pair<bool, std::vector<std::string>*>*>(data);
  CollectLabels(child, state->first, state->second);
}

// The texts shown on the buttons inside `widget`.
void CollectLabels(GtkWidget* widget, bool in_button, std::vector<std::string>* labels) {
  // Labels count only below a button; gtk_container_forall also visits internal children, so the
  // dialogs' own button areas are reached.
  if (in_button && GTK_IS_LABEL(widget)) labels->push_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    std::pair<bool, std::vector<std::string>*> state{in_button || GTK_IS_BUTTON(widget), labels};
    gtk_container_forall(GTK_CONTAINER(widget), &CollectChild, &state);
  }
}

// What the open GTK dialog showed on its buttons, read while it runs; the dialog is then cancelled.
struct ShownButtons {
  std::vector<std::string> labels;
  bool seen = false;
};

gboolean ReadAndCancel(gpointer data) {
  auto* shown = static_cast<ShownButtons*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) {
    GtkWidget* window = GTK_WIDGET(at->data);
    if (!GTK_IS_DIALOG(window) || !gtk_widget_get_visible(window)) continue;
    CollectLabels(window, false, &shown->labels);
    shown->seen = true;
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    break;
  }
  g_list_free(windows);
  // Keeps polling every 20 ms until a visible dialog shows up, then removes itself.
  return shown->seen ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Runs `show`, which opens one modal dialog, and gives the button texts it showed.
template <typename Show>
std::vector<std::string> ButtonsOf(Show show) {
  ShownButtons shown;
  // Registered before show is called, because show blocks inside the dialog's modal loop, which is
  // where the timeout fires.
  const guint source = g_timeout_add(20, &ReadAndCancel, &shown);
  show();
  // If no dialog was seen, the source is still live and points at this frame's `shown`, so it must
  // go before returning.
  if (!shown.seen) g_source_remove(source);
  EXPECT_TRUE(shown.seen);
  return shown.labels;
}

bool Has(const std::vector<std::string>& labels, const std::string& start) {
  for (const std::string& label : labels) {
    // A prefix match, so a label with extra text after the expected word still counts.
    if (label.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(LanguageTest, EveryStockButtonIsChinese) {
  UseChineseInterface();
  InstallWxMessageBox();

  const auto box = ButtonsOf([] { AfxMessageBox(u"提示"); });
  EXPECT_EQ(box, std::vector<std::string>{"确定"});
  const auto question = ButtonsOf([] { AskYesNo(u"是否对程序进行更新?"); });
  EXPECT_TRUE(Has(question, "是") && Has(question, "否")) << ::testing::PrintToString(question);
  EXPECT_EQ(question.size(), 2u);
  // Unhooks the message box so that the setting does not carry into other tests.
  SetMessageBoxHook(nullptr);

  // A dialog with the standard buttons, as the property sheets make them.
  wxDialog sheet(nullptr, wxID_ANY, "sheet");
  sheet.SetSizer(sheet.CreateStdDialogButtonSizer(wxOK | wxCANCEL));
  std::vector<std::string> standard;
  // Read from inside the modal loop: CallAfter runs once ShowModal is spinning, and EndModal then
  // lets ShowModal return.
  sheet.CallAfter([&] {
    CollectLabels(sheet.GetHandle(), false, &standard);
    sheet.EndModal(wxID_CANCEL);
  });
  sheet.ShowModal();
  EXPECT_TRUE(Has(standard, "确定") && Has(standard, "取消")) << ::testing::PrintToString(standard);

  // GTK's own file and folder choosers.
  const auto file = ButtonsOf([] {
    wxFileDialog dialog(nullptr, "file", "", "", "*", wxFD_OPEN);
    dialog.ShowModal();
  });
  EXPECT_TRUE(Has(file, "打开") && Has(file, "取消")) << ::testing::PrintToString(file);
  const auto folder = ButtonsOf([] {
    wxDirDialog dialog(nullptr, "folder");
    dialog.ShowModal();
  });
  EXPECT_TRUE(Has(folder, "取消")) << ::testing::PrintToString(folder);
}

}  // namespace
