/*
 * Tests WxTreeView on real wxTreeCtrl widgets in a frame, each with a two-image list, so only
 * images 0 and 1 are valid. Items travel as integer handles where 0 means none: no parent, no
 * child, or a refused insert. ToItemId and ToHandle convert between those handles and wxTreeItemId
 * so the tests can check the native tree directly. Whether the tree shows its root decides how
 * many top-level items it takes.
 */
#include "app/toolkit/WxTreeView.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/imaglist.h>

#include "app/toolkit/WxText.h"

namespace {

class WxTreeViewTest : public ::testing::Test {
 protected:
  // The tree is a child of frame_, so the fixture's destructor disposes of it along with the
  // frame.
  wxTreeCtrl* MakeTree(long style) {
    auto* tree = new wxTreeCtrl(frame_, wxID_ANY, wxDefaultPosition, wxSize(300, 300), style);
    auto* images = new wxImageList(16, 16);
    images->Add(wxBitmap(16, 16));
    images->Add(wxBitmap(16, 16));
    tree->AssignImageList(images);
    return tree;
  }
  ~WxTreeViewTest() override { frame_->Destroy(); }

  wxFrame* frame_ = new wxFrame(nullptr, wxID_ANY, "tree");
};

TEST_F(WxTreeViewTest, BuildsTheTreeWithTextsImagesAndData) {
  wxTreeCtrl* tree = MakeTree(wxTR_DEFAULT_STYLE);
  WxTreeView view(*tree);
  // InsertItem takes the parent (0: top level), the text, the image, the selected image and the
  // data.
  const auto root = view.InsertItem(0, u"根", 0, 0, 0);
  ASSERT_NE(root, 0u);
  // A tree that shows its root has one top-level item.
  EXPECT_EQ(view.InsertItem(0, u"second", 0, 0, 0), 0u);
  const auto child = view.InsertItem(root, u"客户端任务", 1, 0, 100);
  const auto last = view.InsertItem(root, u"操作日志", 6, 11, 700);
  ASSERT_NE(child, 0u);
  ASSERT_NE(last, 0u);

  const wxTreeItemId childId = WxTreeView::ToItemId(child);
  const wxTreeItemId lastId = WxTreeView::ToItemId(last);
  EXPECT_EQ(tree->GetItemText(childId).utf8_string(), "客户端任务");
  EXPECT_EQ(tree->GetNextSibling(childId), lastId);
  EXPECT_EQ(tree->GetItemImage(childId), 1);
  EXPECT_EQ(tree->GetItemImage(childId, wxTreeItemIcon_Selected), 0);
  // Images the list does not hold show none.
  EXPECT_EQ(tree->GetItemImage(lastId), -1);
  EXPECT_EQ(tree->GetItemImage(lastId, wxTreeItemIcon_Selected), -1);
  EXPECT_EQ(GetTreeItemValue(*tree, childId), 100u);

  view.SetItemData(last, 701);
  EXPECT_EQ(GetTreeItemValue(*tree, lastId), 701u);
  view.Expand(root);
  EXPECT_TRUE(tree->IsExpanded(WxTreeView::ToItemId(root)));

  // The grandchild gives child a subtree, so DeleteItem below has more than one item to remove.
  const auto grandchild = view.InsertItem(child, u"grandchild", 0, 0, 0);
  EXPECT_EQ(view.GetParentItem(grandchild), child);
  EXPECT_EQ(view.GetParentItem(root), 0u);
  EXPECT_EQ(view.GetFirstChild(root), child);
  EXPECT_EQ(view.GetFirstChild(grandchild), 0u);
  EXPECT_EQ(view.GetNextSibling(child), last);
  EXPECT_EQ(view.GetNextSibling(last), 0u);
  EXPECT_EQ(view.GetItemText(child), CString(u"客户端任务"));
  EXPECT_EQ(view.GetItemData(last), 701u);
  EXPECT_EQ(view.GetItemText(0), CString());
  EXPECT_EQ(view.GetItemData(0), 0u);
  view.DeleteItem(child);
  // Before the delete, root held child, grandchild and last (3 recursively); removing child takes
  // its grandchild along, leaving 1.
  EXPECT_EQ(tree->GetChildrenCount(WxTreeView::ToItemId(root), true), 1u);
  frame_->Show();
  tree->Update();
}

TEST_F(WxTreeViewTest, TreeWithHiddenRootTakesSeveralTopLevelItems) {
  wxTreeCtrl* tree = MakeTree(wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT);
  WxTreeView view(*tree);
  const auto first = view.InsertItem(0, u"C:\\", 0, 0, 1);
  const auto second = view.InsertItem(0, u"D:\\", 0, 0, 2);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(tree->GetChildrenCount(tree->GetRootItem(), false), 2u);
  // Expanding the hidden root, reached through ToHandle, must not fail.
  view.Expand(WxTreeView::ToHandle(tree->GetRootItem()));
  EXPECT_EQ(GetTreeItemValue(*tree, WxTreeView::ToItemId(second)), 2u);
  // The hidden root is nobody's parent.
  EXPECT_EQ(view.GetParentItem(first), 0u);
  EXPECT_EQ(view.GetNextSibling(first), second);
}

// A share's path shows with one backslash between its components; the engine reads back the text it
// gave, also after the item's data changed.
TEST_F(WxTreeViewTest, PathsShowWithOneSeparatorAndReadBackAsGiven) {
  wxTreeCtrl* tree = MakeTree(wxTR_DEFAULT_STYLE);
  WxTreeView view(*tree);
  const auto root = view.InsertItem(0, u"root", 0, 0, 0);
  const auto share = view.InsertItem(root, u"Z:\\\\home\\user\\shareB\\", 0, 0, 402);
  ASSERT_NE(share, 0u);
  EXPECT_EQ(FromWx(tree->GetItemText(WxTreeView::ToItemId(share))), CString(u"Z:\\home\\user\\shareB\\"));
  // GetItemText returns the text as inserted, not the text the control shows.
  EXPECT_EQ(view.GetItemText(share), CString(u"Z:\\\\home\\user\\shareB\\"));
  view.SetItemData(share, 404);
  EXPECT_EQ(view.GetItemData(share), 404u);
  EXPECT_EQ(view.GetItemText(share), CString(u"Z:\\\\home\\user\\shareB\\"));
}

}  // namespace
