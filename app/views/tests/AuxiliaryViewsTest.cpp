#include <gtest/gtest.h>

#include <wx/frame.h>

#include "app/toolkit/WxText.h"
#include "app/views/AuxiliaryViews.h"
#include "tests/support/PrintCString.h"

namespace {

class AuxiliaryViewsTest : public ::testing::Test {
 protected:
  ~AuxiliaryViewsTest() override { frame_->Destroy(); }
  wxFrame* frame_ = new wxFrame(nullptr, wxID_ANY, "views");
};

TEST_F(AuxiliaryViewsTest, StatisticsListShowsItsRowsAndTheTimerAddsThemAgain) {
  auto* view = new CChildView(frame_);
  view->OnInitialUpdate();
  ASSERT_EQ(view->GetColumnCount(), 2);
  EXPECT_EQ(view->GetColumnWidth(1), 350);
  ASSERT_EQ(view->GetItemCount(), 5);
  EXPECT_EQ(FromWx(view->GetItemText(3, 0)), u"累计下载数据");
  EXPECT_EQ(FromWx(view->GetItemText(3, 1)), u"累计下载数据");
  view->OnTimer(CChildView::TIMER_STATISTICS);
  EXPECT_EQ(view->GetItemCount(), 10);
  view->SetMode(0);
  EXPECT_EQ(view->GetItemCount(), 0);
  EXPECT_EQ(view->GetColumnWidth(1), 200);
  view->SetMode(1);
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
}

TEST_F(AuxiliaryViewsTest, SplashClosesOnlyWithItsFlag) {
  wxBitmap picture(40, 30);
  auto* splash = new CSplashWnd(nullptr, picture);
  EXPECT_EQ(splash->GetClientSize(), wxSize(40, 30));
  EXPECT_FALSE(splash->Close());
  splash->SetCloseFlag(true);
  EXPECT_TRUE(splash->Close());
}

}  // namespace
