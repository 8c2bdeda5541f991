/*
 * Tests the three auxiliary views inside a throwaway frame that the fixture destroys, and with it
 * the child views. They cover the list's rows and modes, the tree's items and image order, and the
 * splash window. The splash checks include its size, its centring and its refusal to close before
 * its flag is set. SamePixels compares images pixel by pixel, with opacity included.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <wx/frame.h>

#include "app/toolkit/Resources.h"
#include "app/toolkit/WxText.h"
#include "app/views/AuxiliaryViews.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::TempDir;

// Whether two pictures have the same size and the same colour and opacity in every pixel.
bool SamePixels(const wxBitmap& a, const wxBitmap& b) {
  wxImage x = a.ConvertToImage();
  wxImage y = b.ConvertToImage();
  if (x.GetSize() != y.GetSize()) return false;
  // A picture without alpha gets a fully opaque channel, so one with alpha and one without can
  // still compare equal.
  if (!x.HasAlpha()) x.InitAlpha();
  if (!y.HasAlpha()) y.InitAlpha();
  const size_t pixels = static_cast<size_t>(x.GetWidth()) * static_cast<size_t>(x.GetHeight());
  // The RGB data holds three bytes per pixel, and the alpha data holds one.
  return std::equal(x.GetData(), x.GetData() + 3 * pixels, y.GetData()) &&
         std::equal(x.GetAlpha(), x.GetAlpha() + pixels, y.GetAlpha());
}

class AuxiliaryViewsTest : public ::testing::Test {
 protected:
  // Destroying the frame also destroys the views created as its children.
  ~AuxiliaryViewsTest() override { frame_->Destroy(); }
  wxFrame* frame_ = new wxFrame(nullptr, wxID_ANY, "views");
};

TEST_F(AuxiliaryViewsTest, StatisticsListShowsItsRowsAndTheTimerAddsThemAgain) {
  auto* view = new CChildView(frame_);
  view->OnInitialUpdate();
  ASSERT_EQ(view->GetColumnCount(), 2);
  EXPECT_EQ(view->GetColumnWidth(1), 350);
  // Mode 2 gives five rows from the five statistic labels.
  ASSERT_EQ(view->GetItemCount(), 5);
  EXPECT_EQ(FromWx(view->GetItemText(3, 0)), u"累计下载数据");
  // The value column repeats the label.
  EXPECT_EQ(FromWx(view->GetItemText(3, 1)), u"累计下载数据");
  view->OnTimer(CChildView::TIMER_STATISTICS);
  // The timer inserts the five rows again, ahead of the first five.
  EXPECT_EQ(view->GetItemCount(), 10);
  view->SetMode(0);
  // Mode 0 keeps two columns but clears the rows, and the value column is 200 wide instead of 350.
  EXPECT_EQ(view->GetItemCount(), 0);
  EXPECT_EQ(view->GetColumnWidth(1), 200);
  view->SetMode(1);
  // Mode 1 is neither 0 nor 2, so the list has no columns.
  EXPECT_EQ(view->GetColumnCount(), 0);
}

TEST_F(AuxiliaryViewsTest, SummaryTreeHasItsTwoRoots) {
  auto* view = new CTaskTreeView(frame_);
  view->OnInitialUpdate();
  view->OnInitialUpdate();  // only when empty
  wxTreeItemIdValue cookie;
  const wxTreeItemId first = view->GetFirstChild(view->GetRootItem(), cookie);
  const wxTreeItemId second = view->GetNextChild(view->GetRootItem(), cookie);
  EXPECT_EQ(FromWx(view->GetItemText(first)), u"任务摘要");
  EXPECT_EQ(view->GetItemImage(first), 0);
  EXPECT_EQ(FromWx(view->GetItemText(second)), u"全局统计");
  EXPECT_EQ(view->GetItemImage(second), 1);
  EXPECT_EQ(view->GetChildrenCount(view->GetRootItem(), false), 2u);
  // The program's icons 170, 172 and 171, in that order.
  const wxImageList* images = view->GetImageList();
  ASSERT_NE(images, nullptr);
  ASSERT_EQ(images->GetImageCount(), 3);
  const int ids[] = {170, 172, 171};
  for (int i = 0; i < 3; ++i) {
    wxBitmap icon;
    // Each image is compared with the same icon loaded again, turned into a bitmap.
    icon.CopyFromIcon(LoadIconResource(ids[i]));
    EXPECT_TRUE(SamePixels(images->GetBitmap(i), icon)) << "image " << i;
  }
}

// The splash takes the size of its picture, from a bitmap file or a resource, and closes only with its
// flag; without a picture there is no window.
TEST_F(AuxiliaryViewsTest, SplashShowsItsPictureAndClosesOnlyWithItsFlag) {
  TempDir dir;
  // A 40 by 30 file gives a known size for the file case.
  ASSERT_TRUE(wxImage(40, 30).SaveFile(dir.Join("splash.bmp"), wxBITMAP_TYPE_BMP));
  const struct {
    const char* name;
    std::function<CSplashWnd*()> make;
    wxSize size;  // wxDefaultSize: no window
  } cases[] = {
      {"file", [&] { return new CSplashWnd(HostToWindowsPath(dir.Join("splash.bmp"))); }, wxSize(40, 30)},
      {"resource", [] { return new CSplashWnd(169); }, LoadBitmapResource(169).GetSize()},
      {"missing file", [&] { return new CSplashWnd(HostToWindowsPath(dir.Join("none.bmp"))); }, wxDefaultSize},
      {"missing resource", [] { return new CSplashWnd(9999); }, wxDefaultSize},
  };
  const wxSize screen = wxGetDisplaySize();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSplashWnd* splash = c.make();
    if (c.size == wxDefaultSize) {
      EXPECT_FALSE(splash->Create(nullptr));
      // No frame was ever created, so a plain delete is enough.
      delete splash;
      continue;
    }
    ASSERT_TRUE(splash->Create(nullptr));
    EXPECT_TRUE(splash->IsShown());
    EXPECT_EQ(splash->GetClientSize(), c.size);
    // Centring may round either way, so one pixel of difference is allowed.
    const wxPoint centred((screen.x - c.size.x) / 2, (screen.y - c.size.y) / 2);
    EXPECT_LE(std::abs(splash->GetPosition().x - centred.x), 1);
    EXPECT_LE(std::abs(splash->GetPosition().y - centred.y), 1);
    // Close reports false while OnClose vetoes it, and true once the flag lets the window be
    // destroyed.
    EXPECT_FALSE(splash->Close());
    splash->SetCloseFlag(true);
    EXPECT_TRUE(splash->Close());
  }
}

}  // namespace
