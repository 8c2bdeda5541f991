/*
 * Tests WxListView against a real report-mode wxListCtrl in a frame: each test drives the view,
 * then reads the native control directly through Text or wxListCtrl calls to confirm what the view
 * wrote. The fixture gives each test three columns and a two-image small-icon list, so only
 * columns 0 to 2 and images 0 and 1 are valid. Tests probe inside and outside those ranges, where
 * the view must ignore the call or read back -1 or an empty text rather than trip a wx assertion,
 * which the test main turns into a failure.
 */
#include "app/toolkit/WxListView.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/imaglist.h>

#include "app/toolkit/WxText.h"

namespace {

class WxListViewTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order (frame_, list_, view_): view_ is bound to *list_,
  // so it must stay declared after list_.
  WxListViewTest()
      : frame_(new wxFrame(nullptr, wxID_ANY, "list")),
        list_(new wxListCtrl(frame_, wxID_ANY, wxDefaultPosition, wxSize(400, 300), wxLC_REPORT)),
        view_(*list_) {
    for (const char* title : {"a", "b", "c"}) list_->AppendColumn(title);
    // Two bitmaps make image indices 0 and 1 valid; AssignImageList hands ownership of the image
    // list to the control.
    auto* images = new wxImageList(16, 16);
    images->Add(wxBitmap(16, 16));
    images->Add(wxBitmap(16, 16));
    list_->AssignImageList(images, wxIMAGE_LIST_SMALL);
  }
  // Destroying the frame also takes down list_, its child, so the fixture never deletes list_
  // itself.
  ~WxListViewTest() override { frame_->Destroy(); }

  std::string Text(long row, int column) const { return list_->GetItemText(row, column).utf8_string(); }

  wxFrame* frame_;
  wxListCtrl* list_;
  WxListView view_;
};

TEST_F(WxListViewTest, InsertsRowsWithTextsAndDataAndFindsThemByData) {
  // InsertRow returns the index the row landed at; later inserts at 0 push this row down, so data
  // 100 ends at row 1.
  EXPECT_EQ(view_.InsertRow(0, {u"甲", u"一", u"1"}, 0, 100), 0);
  EXPECT_EQ(view_.InsertRow(0, {u"乙"}, 1, 200), 0);
  // Past the end appends, as the native list does.
  EXPECT_EQ(view_.InsertRow(9, {u"丙", u"三"}, 0, 300), 2);
  // A negative index inserts nothing and gives -1, which is why four inserts leave three rows.
  EXPECT_EQ(view_.InsertRow(-1, {u"丁"}, 0, 400), -1);

  ASSERT_EQ(view_.GetRowCount(), 3);
  EXPECT_EQ(Text(0, 0), "乙");
  EXPECT_EQ(Text(1, 0), "甲");
  EXPECT_EQ(Text(1, 1), "一");
  EXPECT_EQ(Text(1, 2), "1");
  EXPECT_EQ(Text(2, 1), "三");
  EXPECT_EQ(view_.FindRowByData(100), 1);
  EXPECT_EQ(view_.FindRowByData(300), 2);
  EXPECT_EQ(view_.FindRowByData(999), -1);

  view_.SetItemText(2, 2, u"新");
  EXPECT_EQ(Text(2, 2), "新");
  // Deleting row 0 shifts the others up, and FindRowByData follows them: data 100 moves from row 1
  // to row 0.
  view_.DeleteRow(0);
  EXPECT_EQ(view_.GetRowCount(), 2);
  EXPECT_EQ(view_.FindRowByData(100), 0);
}

TEST_F(WxListViewTest, RowsAndColumnsOutOfRangeAreIgnored) {
  view_.InsertRow(0, {u"x"}, 0, 1);
  // Row 5, row -1 and column 3 lie outside the one row and three columns; none of these calls may
  // change or add anything.
  view_.SetItemText(5, 0, u"y");
  view_.SetItemText(-1, 0, u"y");
  view_.SetItemText(0, 3, u"y");
  view_.SetItemImage(7, 0);
  view_.DeleteRow(1);
  view_.DeleteRow(-1);
  EXPECT_EQ(view_.GetItemImage(4), -1);
  EXPECT_EQ(view_.GetRowCount(), 1);
  EXPECT_EQ(Text(0, 0), "x");
}

TEST_F(WxListViewTest, ImageOutsideTheImageListShowsNoImage) {
  struct Case {
    int image;
    int shown;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, -1}, Case{11, -1}, Case{-1, -1}, Case{-5, -1}}) {
    SCOPED_TRACE(c.image);
    list_->DeleteAllItems();
    ASSERT_EQ(view_.InsertRow(0, {u"r"}, c.image, 0), 0);
    EXPECT_EQ(view_.GetItemImage(0), c.shown);
    // Setting image 1 first makes the next call replace a real image, so each case checks clearing
    // as well as inserting.
    view_.SetItemImage(0, 1);
    view_.SetItemImage(0, c.image);
    EXPECT_EQ(view_.GetItemImage(0), c.shown);
  }
  // Painting the rows must not assert either.
  frame_->Show();
  list_->Refresh();
  list_->Update();
}

TEST_F(WxListViewTest, ReadsRowsAndSelectsThem) {
  view_.InsertRow(0, {u"甲", u"一"}, 0, 100);
  view_.InsertRow(1, {u"乙", u"二"}, 1, 200);
  view_.InsertRow(2, {u"丙"}, 0, 300);
  EXPECT_EQ(view_.GetItemText(1, 1), CString(u"二"));
  EXPECT_EQ(view_.GetItemText(2, 1), CString());
  EXPECT_EQ(view_.GetItemText(3, 0), CString());
  EXPECT_EQ(view_.GetItemText(0, 3), CString());
  EXPECT_EQ(view_.GetItemData(2), 300u);
  EXPECT_EQ(view_.GetItemData(3), 0u);

  EXPECT_TRUE(view_.GetSelectedRows().empty());
  view_.SelectRow(2);
  view_.SelectRow(0);
  // SelectRow adds to the selection instead of replacing it and ignores row 7; GetSelectedRows
  // lists rows ascending, and focus stays on the last valid row selected, 0.
  view_.SelectRow(7);
  EXPECT_EQ(view_.GetSelectedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 0);
}

TEST_F(WxListViewTest, ColumnsWithTitlesWidthsAndHeaderImages) {
  while (view_.GetColumnCount() > 0) view_.DeleteColumn(0);
  // Deleting from an already empty header must be harmless.
  view_.DeleteColumn(0);
  view_.InsertColumn(0, u"", 40, 0);
  view_.InsertColumn(1, u"文件名", 200, 1);
  // Index 5 is past the two columns present then, so this column is appended at 2; the next one,
  // at index 3, is appended likewise.
  view_.InsertColumn(5, u"大小", 80, -1);
  view_.InsertColumn(3, u"注释", 80, 11);  // not in the image list: no header image
  ASSERT_EQ(view_.GetColumnCount(), 4);
  const std::vector<std::pair<std::string, int>> expected = {{"", 0}, {"文件名", 1}, {"大小", -1}, {"注释", -1}};
  for (int i = 0; i < 4; ++i) {
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE | wxLIST_MASK_WIDTH | wxLIST_MASK_FORMAT);
    ASSERT_TRUE(list_->GetColumn(i, column));
    EXPECT_EQ(column.GetText().utf8_string(), expected[i].first) << i;
    EXPECT_EQ(column.GetImage(), expected[i].second) << i;
    EXPECT_EQ(column.GetAlign(), wxLIST_FORMAT_LEFT) << i;
  }
  EXPECT_EQ(list_->GetColumnWidth(1), 200);
  frame_->Show();
  list_->Refresh();
  list_->Update();
}

}  // namespace
