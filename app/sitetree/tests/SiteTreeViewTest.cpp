#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/imaglist.h>

#include "app/sitetree/LockedLanSiteList.h"
#include "app/sitetree/SiteTreeNodes.h"
#include "app/sitetree/SiteTreeView.h"
#include "app/toolkit/Resources.h"
#include "app/toolkit/WxText.h"
#include "app/toolkit/tests/support/PopupRecorder.h"
#include "app/toolkit/tests/support/PumpEvents.h"
#include "instance/Instance.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/HeldPort.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

using zelvano::testing::HeldLoopbackPort;
using zelvano::testing::PopupRecorder;
using zelvano::testing::PumpEventsUntil;

class CountingTaskList : public ITaskListPane {
 public:
  int GetMode() const override { return mode; }
  void SetMode(int m) override { mode = m; }
  void SetTaskManagers(CDownloadTaskManager*, CUploadTaskManager*) override { ++ticks; }
  void ListDirectory(const CString&) override {}
  void FillDownloadedFiles() override {}
  void FillOperationLog() override { ++log_fills; }
  IListView* GetListView() override { return nullptr; }
  int mode = 1;
  int ticks = 0;
  int log_fills = 0;
};

// The pixels, alpha included, of an image.
std::vector<unsigned char> Pixels(const wxBitmap& bitmap) {
  const wxImage image = bitmap.ConvertToImage();
  std::vector<unsigned char> pixels(image.GetData(), image.GetData() + image.GetWidth() * image.GetHeight() * 3);
  if (image.HasAlpha())
    pixels.insert(pixels.end(), image.GetAlpha(), image.GetAlpha() + image.GetWidth() * image.GetHeight());
  return pixels;
}

TEST(SiteTreeViewTest, BuildsTheTreeSwitchesTheListAndTicks) {
  CAppConfigDocument::Instance().BuildDefaults();
  SetStartService(0);
  std::vector<int> search_ports;
  CLockedLanSiteList::Instance().SetSearchFunction([&](int port, std::vector<SiteRecord>& found) {
    search_ports.push_back(port);
    SiteRecord site;
    site.address = u"127.0.0.5";
    site.tcp_port = 9100;
    found.push_back(site);
  });
  CInstance instance;
  CountingTaskList list;
  std::vector<CString> status;
  auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
  auto* view = new CSiteTreeView(
      frame, instance,
      SiteTreeViewLinks{[&] { return &list; }, [&](const CString& text) { status.push_back(text); }, nullptr});
  view->OnInitialUpdate();
  view->OnInitialUpdate();
  EXPECT_EQ(std::vector<int>{9000}, search_ports);
  EXPECT_EQ(wxString("Zelvano"), view->GetItemText(view->GetRootItem()));
  EXPECT_TRUE(view->IsExpanded(view->GetRootItem()));
  EXPECT_TRUE(view->GetRefreshTimer().IsRunning());
  EXPECT_EQ(1200, view->GetRefreshTimer().GetInterval());
  EXPECT_FALSE(view->HasCommandHandler(32777));  // no dialog to ask with

  // A directory listed from a site shows the folder that shared directories show; a file listed from a
  // site shows the file picture of the task list's file column.
  wxImageList* images = view->GetImageList();
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(Pixels(images->GetBitmap(SITE_IMAGE_DIRECTORY)), Pixels(images->GetBitmap(SITE_IMAGE_OTHER)));
  EXPECT_EQ(Pixels(images->GetBitmap(SITE_IMAGE_FILE)), Pixels(LoadIconResource(157)));
  EXPECT_NE(Pixels(images->GetBitmap(SITE_IMAGE_FILE)), Pixels(images->GetBitmap(SITE_IMAGE_DIRECTORY)));

  wxTreeItemIdValue cookie;
  wxTreeItemId log;
  wxTreeItemId lan;
  for (wxTreeItemId item = view->GetFirstChild(view->GetRootItem(), cookie); item.IsOk();
       item = view->GetNextChild(view->GetRootItem(), cookie)) {
    if (GetTreeItemValue(*view, item) == NODE_OPERATION_LOG) log = item;
    if (GetTreeItemValue(*view, item) == NODE_LAN_SITES) lan = item;
  }
  ASSERT_TRUE(log.IsOk());
  ASSERT_TRUE(lan.IsOk());
  wxTreeItemIdValue lan_cookie;
  const wxTreeItemId lan_site = view->GetFirstChild(lan, lan_cookie);
  EXPECT_EQ(wxString("127.0.0.5"), view->GetItemText(lan_site));

  // A right click on the LAN site selects it and shows the site menu with what a LAN site allows.
  frame->Show();
  {
    PopupRecorder popups(view);
    wxTreeEvent click(wxEVT_TREE_ITEM_RIGHT_CLICK, view, lan_site);
    view->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(lan_site, view->GetSelection());
    ASSERT_EQ(1u, popups.shown.size());
    EXPECT_EQ((std::vector<std::string>{"站点属性(&P)", "!删除站点(&C)", "刷新目录(&R)", "!下载目录(&M)",
                                        "!下载文件(&D)", "上传目录(&N)", "上传文件(&U)", "!站点刷新(&S)"}),
              popups.shown[0]);
  }

  view->SelectItem(log);
  EXPECT_EQ(LIST_MODE_OPERATION_LOG, list.mode);
  EXPECT_EQ(1, list.log_fills);

  EXPECT_TRUE(PumpEventsUntil([&] { return list.ticks >= 1; }, std::chrono::seconds(5)));
  ASSERT_FALSE(status.empty());
  EXPECT_TRUE(status.back().IsEmpty());  // nothing moves
  frame->Destroy();
  PumpEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  CLockedLanSiteList::Instance().SetSearchFunction(nullptr);
}

// The LAN search finds one site: 127.0.0.1 at `port`.
void FindOneLanSiteAt(uint16_t port) {
  CLockedLanSiteList::Instance().SetSearchFunction([port](int, std::vector<SiteRecord>& found) {
    SiteRecord site;
    site.address = u"127.0.0.1";
    site.tcp_port = port;
    site.user = u"u";
    site.password = u"p";
    found.push_back(site);
  });
}

// The first site below the LAN sites' node of `view`.
wxTreeItemId FirstLanSite(CSiteTreeView& view) {
  wxTreeItemId lan_site;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId item = view.GetFirstChild(view.GetRootItem(), cookie); item.IsOk();
       item = view.GetNextChild(view.GetRootItem(), cookie)) {
    wxTreeItemIdValue inner;
    if (GetTreeItemValue(view, item) == NODE_LAN_SITES) lan_site = view.GetFirstChild(item, inner);
  }
  return lan_site;
}

TEST(SiteTreeViewTest, BrowsesOnAWorkerUnderTheBusyCursorWhileTheWindowGoesOn) {
  CAppConfigDocument::Instance().BuildDefaults();
  SetStartService(0);
  // A peer that takes the connection and never answers.
  auto peer = std::make_unique<HeldLoopbackPort>(HeldLoopbackPort::Mode::Listening);
  ASSERT_NE(peer->port(), 0);
  FindOneLanSiteAt(peer->port());
  CInstance instance;
  auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
  auto* view = new CSiteTreeView(frame, instance, SiteTreeViewLinks{});
  view->OnInitialUpdate();
  frame->Show();
  const wxTreeItemId lan_site = FirstLanSite(*view);
  ASSERT_TRUE(lan_site.IsOk());

  static std::vector<CString> messages;
  messages.clear();
  const auto previous_hook = SetMessageBoxHook([](const CString& text) { messages.push_back(text); });
  CSiteTree& tree = view->GetSiteTree();
  tree.OnDblClk(WxTreeView::ToHandle(lan_site));
  // Still browsing: the double-click did not wait for the browse.
  EXPECT_TRUE(tree.IsBrowsing());
  EXPECT_TRUE(wxIsBusy());
  // The window handles its events meanwhile.
  bool handled = false;
  view->CallAfter([&] { handled = true; });
  EXPECT_TRUE(PumpEventsUntil([&] { return handled; }, std::chrono::seconds(5)));
  EXPECT_TRUE(tree.IsBrowsing());
  EXPECT_TRUE(wxIsBusy());

  // The peer goes away: the browse ends, its outcome is shown and the cursor is back. Gone before the
  // worker connected, the connection failed; gone after it took the connection, the peer answered
  // nothing, which marks the site as sharing nothing and says so.
  const CString failure = CString().Format(u"连接服务器 %s %d 失败!", CString(u"127.0.0.1"), int{peer->port()});
  peer.reset();
  EXPECT_TRUE(PumpEventsUntil([&] { return !tree.IsBrowsing(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(wxIsBusy());
  SetMessageBoxHook(previous_hook);
  EXPECT_EQ(1u, messages.size());
  const bool failed = !messages.empty() && messages[0] == failure;
  const bool empty = GetTreeItemValue(*view, lan_site) == (NODE_LAN_SITE | NODE_LISTED_EMPTY);
  EXPECT_TRUE(failed != empty);
  frame->Destroy();
  PumpEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  CLockedLanSiteList::Instance().SetSearchFunction(nullptr);
}

TEST(SiteTreeViewTest, AViewThatGoesWhileItBrowsesEndsTheBusyCursor) {
  CAppConfigDocument::Instance().BuildDefaults();
  SetStartService(0);
  // A peer that takes the connection and never answers.
  HeldLoopbackPort peer(HeldLoopbackPort::Mode::Listening);
  ASSERT_NE(peer.port(), 0);
  FindOneLanSiteAt(peer.port());
  CInstance instance;
  auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
  auto* view = new CSiteTreeView(frame, instance, SiteTreeViewLinks{});
  view->OnInitialUpdate();
  const wxTreeItemId lan_site = FirstLanSite(*view);
  ASSERT_TRUE(lan_site.IsOk());
  view->GetSiteTree().OnDblClk(WxTreeView::ToHandle(lan_site));
  EXPECT_TRUE(wxIsBusy());
  delete frame;
  EXPECT_FALSE(wxIsBusy());
  CLockedLanSiteList::Instance().SetSearchFunction(nullptr);
}

}  // namespace
