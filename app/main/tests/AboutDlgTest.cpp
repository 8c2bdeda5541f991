/*
 * Opens the About dialog and runs InitDialog, then checks its title, the version line, the OK
 * button's label and a minimum client width. It also checks that the dialog and those two controls
 * use the 宋体 face at 9 points.
 */
#include "app/main/AboutDlg.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/stattext.h>

#include "app/toolkit/WxText.h"

namespace {

TEST(AboutDlgTest, ShowsTheVersionBetweenTheNameAndTheSuffix) {
  CAboutDlg dialog(nullptr);
  dialog.InitDialog();
  EXPECT_EQ(dialog.GetTitle(), ToWx(u"关于 Zelvano"));
  auto* version = dynamic_cast<wxStaticText*>(dialog.FindWindow(CAboutDlg::IDC_VERSION_TEXT));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->GetLabel(), ToWx(u"Zelvano 1.0.0.50 版"));
  auto* ok = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_OK));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->GetLabel(), ToWx(u"确定"));
  // The 235 x 55 dialog units are turned into pixels for the dialog's font, and only the width is
  // compared, as a lower bound.
  EXPECT_GE(dialog.GetClientSize().GetWidth(), dialog.ConvertDialogToPixels(wxSize(235, 55)).GetWidth());
  // Every text of the box is in 宋体 (fontconfig picks the installed face that has the glyphs).
  for (wxWindow* window :
       {static_cast<wxWindow*>(&dialog), static_cast<wxWindow*>(version), static_cast<wxWindow*>(ok)}) {
    // This compares the face name as it was set, not the face that fontconfig picks to draw the
    // glyphs.
    EXPECT_EQ(window->GetFont().GetFaceName(), ToWx(u"宋体"));
    EXPECT_EQ(window->GetFont().GetPointSize(), 9);
  }
}

}  // namespace
