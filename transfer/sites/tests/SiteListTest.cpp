/*
 * Checks both site lists against a fake tree view, a temporary directory and a loopback listing
 * server built on ACE sockets. SetUp redirects message boxes into g_messages through a hook and
 * TearDown restores the previous hook, so tests compare the exact texts shown. The fixture creates
 * a directory with two files of known sizes and an empty subdirectory, and the server answers
 * browses with ListBrowseEntries over the real files, so names and sizes come from disk. LAN tests
 * replace discovery with a search function instead of using the network.
 */
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/WindowsPath.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/FakeTreeView.h"
#include "tests/support/HeldPort.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"
#include "transfer/browse/BrowseServer.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/sites/LanSiteList.h"
#include "transfer/sites/RemoteSiteList.h"
#include "xmlconfig/sites/SiteDocument.h"

namespace {

using namespace std::chrono_literals;
using zelvano::testing::FakeTreeView;
using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;
using Handle = ITreeView::Handle;

// A global, because the hook is a plain function pointer and cannot capture; SetUp clears it for
// each test.
std::vector<CString> g_messages;
void RecordMessage(const CString& text) { g_messages.push_back(text); }

// Answers every browse request on 127.0.0.1 with the listing of the requested directory, until destroyed.
class ListingServer {
 public:
  ListingServer() {
    // Port 0 lets the system choose a free port, read back from the bound address below.
    ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1", AF_INET);
    EXPECT_EQ(0, acceptor_.open(local, 1, AF_INET));
    ACE_INET_Addr bound;
    acceptor_.get_local_addr(bound);
    port_ = bound.get_port_number();
    thread_ = std::thread([this] {
      while (!stop_) {
        ACE_SOCK_Stream stream;
        // The 50 ms accept timeout lets the loop notice stop_ soon after the destructor sets it.
        ACE_Time_Value wait(0, 50 * 1000);
        if (acceptor_.accept(stream, nullptr, &wait) != 0) continue;
        // Counted per accepted connection, whether or not a request follows, so a count of 0 means
        // no browse reached the server.
        ++requests_;
        if (auto request = ReceiveRecord<BrowseRequest>(stream, 5s)) {
          // The handle moves to a heap stream for the listing, and the local stream's handle is
          // cleared so that the close below does not close the socket the listing is sent on.
          auto* owned = new ACE_SOCK_Stream(stream.get_handle());
          stream.set_handle(ACE_INVALID_HANDLE);
          // The filter accepts every entry, so the listing holds all names in the requested
          // directory.
          SendBrowseListing(owned, 0, ListBrowseEntries(request->path, [](const CString&) { return true; }));
        }
        stream.close();
      }
    });
  }
  ~ListingServer() {
    // The thread is joined before the acceptor closes, so the acceptor is never closed while an
    // accept is waiting on it.
    stop_ = true;
    thread_.join();
    acceptor_.close();
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  ACE_SOCK_Acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

class SiteListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    previous_hook_ = SetMessageBoxHook(&RecordMessage);
    // The document starts with no remote sites, as the count of 3 after three additions in the
    // first test shows.
    sites_.BuildDefaults();
    // dir/: a.txt (5 bytes), b.bin (70000 bytes), sub/ (empty)
    mkdir(temp_.Join("dir").c_str(), 0755);
    mkdir(temp_.Join("dir/sub").c_str(), 0755);
    WriteHostFile(temp_.Join("dir/a.txt"), "hello");
    WriteHostFile(temp_.Join("dir/b.bin"), std::string(70000, 'x'));
    // The Windows form with a trailing backslash, as Browse expects of a directory path.
    dir_ = HostToWindowsPath(temp_.Join("dir")) + u"\\";
  }
  void TearDown() override { SetMessageBoxHook(previous_hook_); }

  // The children of `parent` as "text:image:data" items.
  std::vector<std::string> Describe(Handle parent) const {
    std::vector<std::string> out;
    for (Handle h : tree_.Children(parent)) {
      const auto& item = tree_.At(h);
      out.push_back(item.text.ToUtf8() + ":" + std::to_string(item.image) + ":" + std::to_string(item.data));
    }
    return out;
  }

  TempDir temp_;
  CString dir_;
  CSiteDocument sites_;
  FakeTreeView tree_;
  MessageBoxHook previous_hook_ = nullptr;
};

// The login of a site item as "address port user password", or "none".
std::string LoginText(const CRemoteSiteList& list, const FakeTreeView& tree, Handle item) {
  // A LoginOf result of nothing becomes "none", which lets items that stand for no site be
  // compared as text.
  const std::optional<SiteLogin> login = list.LoginOf(tree, item);
  if (!login) return "none";
  return login->address.ToUtf8() + " " + std::to_string(login->port) + " " + login->user.ToUtf8() + " " +
         login->password.ToUtf8();
}

TEST_F(SiteListTest, EachSiteItemStandsForItsOwnEntry) {
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u1", u"p1");
  sites_.AddRemoteSite(u"host-b", 8001, u"u2", u"p2");
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u2", u"p2");
  CRemoteSiteList list(&sites_);

  // Before InsertTreeItems root_ is 0, so neither the tree nor the document changes, as the next
  // two checks show.
  list.AddSite(tree_, u"early", 1, u"u", u"p");  // no root yet: nothing
  EXPECT_TRUE(tree_.items.empty());
  EXPECT_EQ(3u, sites_.GetRemoteSites().size());

  const Handle top = tree_.InsertItem(0, u"top", 0, 0, 1);
  list.InsertTreeItems(tree_, top);
  const Handle root = list.GetRoot();
  // The root item carries image 3 and NODE_REMOTE_SITES (400) as its data.
  EXPECT_EQ(std::vector<std::string>{"远程站点:3:400"}, Describe(top));
  // Two entries of one address are told apart by their users.
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1 (u1):6:401", "host-b (u2):6:401", "10.0.0.1 (u2):6:401"}),
            Describe(root));
  // Only the root has been expanded at this point; the AddSite calls below expand it again.
  EXPECT_EQ(std::vector<Handle>{root}, tree_.expanded);

  list.AddSite(tree_, u"10.0.0.3", 8003, u"u3", u"p3");
  // An empty user gives an item text of the address alone, as the check of item 4 shows.
  list.AddSite(tree_, u"10.0.0.4", 8004, u"", u"");
  const std::vector<Handle> items = tree_.Children(root);
  ASSERT_EQ(5u, items.size());
  EXPECT_EQ("10.0.0.3 (u3):6:401", Describe(root)[3]);
  EXPECT_EQ("10.0.0.4:6:401", Describe(root)[4]);
  const std::vector<std::pair<Handle, std::string>> logins = {
      {items[0], "10.0.0.1 8000 u1 p1"},
      {items[1], "host-b 8001 u2 p2"},
      {items[2], "10.0.0.1 8000 u2 p2"},
      {items[3], "10.0.0.3 8003 u3 p3"},
      {items[4], "10.0.0.4 8004  "},
      {root, "none"},
      {top, "none"},
  };
  // The root and the top item were never put into items_, so both give "none".
  for (const auto& [item, login] : logins) EXPECT_EQ(login, LoginText(list, tree_, item)) << item;

  // Removing the second entry of 10.0.0.1 keeps the first, in the tree and in the document.
  list.RemoveSite(tree_, items[2]);
  EXPECT_FALSE(tree_.Live(items[2]));
  EXPECT_EQ("none", LoginText(list, tree_, items[2]));
  EXPECT_EQ("10.0.0.1 8000 u1 p1", LoginText(list, tree_, items[0]));
  std::vector<std::string> stored;
  for (const RemoteSiteInfo& site : sites_.GetRemoteSites())
    stored.push_back(site.site_ip.ToUtf8() + " " + site.username.ToUtf8());
  // The document keeps its order and has lost only the u2 entry of 10.0.0.1.
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1 u1", "host-b u2", "10.0.0.3 u3", "10.0.0.4 "}), stored);
  // The root is not in items_, so RemoveSite returns early and the document still holds four
  // entries.
  list.RemoveSite(tree_, root);  // not a site: nothing
  EXPECT_EQ(4u, sites_.GetRemoteSites().size());
}

// Adding and deleting a site writes the sites file at once; a file that failed to load and could not be
// moved aside is never written over.
TEST_F(SiteListTest, SiteChangesAreSavedAtOnceByTheDocumentsSaveRules) {
  // Unclosed elements, so Load of this file fails.
  const std::string damaged = "<Zelvano><RemoteSites>";
  for (const bool loads : {true, false}) {
    SCOPED_TRACE(loads ? "loaded file" : "damaged file kept in place");
    // A fresh directory per pass keeps the two cases from sharing files.
    TempDir dir;
    const std::string file = dir.Join("RemoteSite.xml");
    CSiteDocument sites;
    if (loads) {
      sites.BuildDefaults();
      // Saved first, so that Load in this pass succeeds.
      ASSERT_TRUE(sites.SaveXmlDocument(HostToWindowsPath(file)));
    } else {
      WriteHostFile(file, damaged);
      // Every name it could be moved to is taken.
      WriteHostFile(file + ".bad", "");
      // Together with ".bad" this occupies ".bad2" through ".bad100", leaving the document no name
      // to move the damaged file to.
      for (int n = 2; n <= 100; ++n) WriteHostFile(file + ".bad" + std::to_string(n), "");
    }
    EXPECT_EQ(sites.Load(HostToWindowsPath(file)), loads);
    // SaveSites writes to GetFilePath, so the path must be set to the test file.
    sites.SetFilePath(HostToWindowsPath(file));
    CRemoteSiteList list(&sites);
    FakeTreeView tree;
    // Without a root, AddSite below would do nothing.
    list.InsertTreeItems(tree, tree.InsertItem(0, u"top", 0, 0, 1));

    list.AddSite(tree, u"10.0.0.7", 8007, u"u7", u"p7");
    list.AddSite(tree, u"10.0.0.8", 8008, u"u8", u"p8");
    // Reading the file back, with no save call of its own, shows that AddSite already wrote it.
    CSiteDocument reread;
    if (loads) {
      ASSERT_TRUE(reread.Load(HostToWindowsPath(file)));
      ASSERT_EQ(reread.GetRemoteSites().size(), 2u);
      EXPECT_EQ(reread.GetRemoteSites()[1].site_ip, CString(u"10.0.0.8"));
      EXPECT_EQ(reread.GetRemoteSites()[1].password, CString(u"p8"));
    } else {
      // The damaged file is left byte for byte as it was written.
      EXPECT_EQ(ReadHostFile(file), damaged);
    }

    list.RemoveSite(tree, tree.Children(list.GetRoot())[0]);
    if (loads) {
      CSiteDocument after;
      ASSERT_TRUE(after.Load(HostToWindowsPath(file)));
      ASSERT_EQ(after.GetRemoteSites().size(), 1u);
      EXPECT_EQ(after.GetRemoteSites()[0].site_ip, CString(u"10.0.0.8"));
    } else {
      EXPECT_EQ(ReadHostFile(file), damaged);
    }
  }
}

// A list over the document with one site item per entry, in document order.
struct ListedSites {
  ListedSites(CSiteDocument& sites, FakeTreeView& tree) : list(&sites) {
    // Parent 0 puts the root at the top level of the fake tree.
    list.InsertTreeItems(tree, 0);
    items = tree.Children(list.GetRoot());
  }
  CRemoteSiteList list;
  std::vector<Handle> items;
};

TEST_F(SiteListTest, BrowseListsEntriesRemembersSizesPerSiteAndMarksEmptyDirectories) {
  ListingServer server;
  sites_.AddRemoteSite(u"127.0.0.1", server.port(), u"user", u"pw");
  // A second user at the same address and port, to show that sizes are kept per user.
  sites_.AddRemoteSite(u"127.0.0.1", server.port(), u"other", u"pw");
  ListedSites listed(sites_, tree_);
  CRemoteSiteList& list = listed.list;
  const Handle site = listed.items[0];
  const SiteLogin login{u"127.0.0.1", server.port(), u"user", u"pw"};

  // The site item is both the item whose login is used and the parent of the listing.
  list.Browse(tree_, site, site, dir_);
  EXPECT_TRUE(g_messages.empty());
  std::vector<std::string> children = Describe(site);
  // Sorted so the check does not depend on the order the directory is read in.
  std::sort(children.begin(), children.end());  // the serving side lists in directory order
  EXPECT_EQ((std::vector<std::string>{"a.txt:2:403", "b.bin:2:403", "sub:5:402"}), children);
  // A non-empty listing leaves the site item's data unchanged.
  EXPECT_EQ(NODE_REMOTE_SITE, tree_.At(site).data);
  EXPECT_EQ(5u, list.Lookup(login, dir_ + u"a.txt"));
  // A different password still finds the size, since the password is not part of the key.
  EXPECT_EQ(5u, list.Lookup(SiteLogin{u"127.0.0.1", server.port(), u"user", u"changed"}, dir_ + u"a.txt"));
  EXPECT_EQ(70000u, list.Lookup(login, dir_ + u"b.bin"));
  // Directories get no size, so Lookup gives 0.
  EXPECT_EQ(0u, list.Lookup(login, dir_ + u"sub"));
  // An empty path gives 0 without a lookup.
  EXPECT_EQ(0u, list.Lookup(login, u""));
  // Sizes belong to the site that listed them: its address, port and user.
  EXPECT_EQ(0u, list.Lookup(SiteLogin{u"127.0.0.2", server.port(), u"user", u"pw"}, dir_ + u"a.txt"));
  EXPECT_EQ(0u, list.Lookup(SiteLogin{u"127.0.0.1", server.port() + 1, u"user", u"pw"}, dir_ + u"a.txt"));
  EXPECT_EQ(0u, list.Lookup(SiteLogin{u"127.0.0.1", server.port(), u"other", u"pw"}, dir_ + u"a.txt"));

  // A later listing replaces the size.
  WriteHostFile(temp_.Join("dir/a.txt"), "hello, again");
  // A separate parent, so the second listing does not add a second set of children below the site
  // item.
  const Handle again = tree_.InsertItem(0, u"again", 6, 6, NODE_REMOTE_DIR);
  list.Browse(tree_, site, again, dir_);
  // "hello, again" is 12 bytes, so the size of 5 from the first listing was overwritten.
  EXPECT_EQ(12u, list.Lookup(login, dir_ + u"a.txt"));

  Handle sub = 0;
  for (Handle h : tree_.Children(site)) {
    if (tree_.At(h).text == u"sub") sub = h;
  }
  // The subdirectory's path, ending in a backslash like dir_.
  list.Browse(tree_, site, sub, dir_ + u"sub\\");
  EXPECT_TRUE(tree_.Children(sub).empty());
  // A directory with an empty listing has its data replaced by the empty-listing kind, without the
  // site mark.
  EXPECT_EQ(NODE_REMOTE_EMPTY, tree_.At(sub).data);
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(SiteListTest, SiteWithAnEmptyListingStaysASiteMarkedListedEmptyAndSaysWhy) {
  ListingServer server;  // lists nothing for the empty path
  sites_.AddRemoteSite(u"127.0.0.1", server.port(), u"user", u"pw");
  ListedSites listed(sites_, tree_);
  const Handle site = listed.items[0];
  listed.list.Browse(tree_, site, site, u"");
  // Exactly one request shows that the empty path did reach the server.
  EXPECT_EQ(1, server.requests());
  EXPECT_TRUE(tree_.Children(site).empty());
  EXPECT_EQ(NODE_REMOTE_SITE | NODE_LISTED_EMPTY, tree_.At(site).data);
  EXPECT_EQ(NODE_REMOTE_SITE, NodeKind(tree_.At(site).data));
  // The message carries address, port and user of the site.
  EXPECT_EQ(std::vector<CString>{CString().Format(
                u"服务器 127.0.0.1 %d 没有共享的目录，也可能是用户名 user 或密码不对。", server.port())},
            g_messages);
}

TEST_F(SiteListTest, SitesThatCannotBeBrowsedAreLeftAloneWithAWord) {
  ListingServer server;
  sites_.AddRemoteSite(u"127.0.0.1", server.port(), u"", u"pw");  // no user name
  sites_.AddRemoteSite(u"localhost", 0, u"user", u"pw");          // no port
  ListedSites listed(sites_, tree_);
  // An item that is not in items_: LoginOf gives nothing, so no message comes for it, only the two
  // below.
  const Handle unknown = tree_.InsertItem(0, u"127.0.0.1", 6, 6, NODE_REMOTE_SITE);
  for (Handle site : {listed.items[0], listed.items[1], unknown}) listed.list.Browse(tree_, site, site, dir_);
  // MakeJob refused both sites before any fetch, so the server saw no connection.
  EXPECT_EQ(0, server.requests());
  for (Handle site : {listed.items[0], listed.items[1], unknown}) {
    EXPECT_TRUE(tree_.Children(site).empty());
    EXPECT_EQ(NODE_REMOTE_SITE, tree_.At(site).data);
  }
  EXPECT_EQ((std::vector<CString>{u"服务器 127.0.0.1 没有给出用户名或端口，不能浏览。",
                                  u"服务器 localhost 没有给出用户名或端口，不能浏览。"}),
            g_messages);
}

TEST_F(SiteListTest, FailedBrowseShowsTheSiteAndKeepsTheTree) {
  // A loopback port from the helper, on which the browse fails to connect, as the message checked
  // below shows.
  const zelvano::testing::HeldLoopbackPort closed;
  const int port = closed.port();
  sites_.AddRemoteSite(u"127.0.0.1", port, u"user", u"pw");
  ListedSites listed(sites_, tree_);
  // The item count before the browse, to show that the failure inserts nothing.
  const size_t items = tree_.items.size();
  listed.list.Browse(tree_, listed.items[0], listed.items[0], u"");
  ASSERT_EQ(1u, g_messages.size());
  EXPECT_EQ(CString().Format(u"连接服务器 127.0.0.1 %d 失败!", port), g_messages[0]);
  EXPECT_EQ(items, tree_.items.size());
  EXPECT_EQ(NODE_REMOTE_SITE, tree_.At(listed.items[0]).data);
}

TEST(LanSiteListTest, EmptyListRefusesIndexesAndBrowsesNothing) {
  CSiteDocument sites;
  CLanSiteList list({}, &sites);
  EXPECT_EQ(0, list.GetCount());
  EXPECT_FALSE(list.GetAt(0).has_value());
  EXPECT_FALSE(list.GetAt(-1).has_value());
  int port = 0;
  CString user, password;
  EXPECT_FALSE(list.FindSite(u"127.0.0.1", port, user, password));
  FakeTreeView tree;
  // Item text is an address and its data is NODE_LAN_SITE's value, but the empty list knows no
  // site, so LoginOf gives nothing and the browse adds no item.
  const Handle item = tree.InsertItem(0, u"127.0.0.1", 6, 6, 801);
  list.Browse(tree, item, item, u"");
  EXPECT_EQ(1u, tree.items.size());
  EXPECT_FALSE(list.LoginOf(tree, item).has_value());
}

TEST(LanSiteListTest, SearchGoesThroughTheSearchFunctionAndStartsEmpty) {
  CSiteDocument sites;
  CLanSiteList list({}, &sites);
  std::vector<int> ports;
  // The second record sets only its address, leaving the other fields at their defaults.
  std::vector<SiteRecord> answer(2);
  answer[0].address = u"127.0.0.5";
  answer[0].tcp_port = 9100;
  answer[0].user = u"guest";
  answer[1].address = u"127.0.0.6";
  // The function records each port it is called with and appends the same two records every time.
  list.SetSearchFunction([&](int port, std::vector<SiteRecord>& found) {
    ports.push_back(port);
    found.insert(found.end(), answer.begin(), answer.end());
  });
  list.Search(9000);
  // Search clears sites_ first, so the count stays 2 rather than 4.
  list.Search(9001);  // a second search replaces the first one's sites
  EXPECT_EQ((std::vector<int>{9000, 9001}), ports);
  ASSERT_EQ(2, list.GetCount());
  EXPECT_EQ(CString(u"127.0.0.5"), list.GetAt(0)->address);
  EXPECT_EQ(CString(u"127.0.0.6"), list.GetAt(1)->address);
  // Prefilled outputs, to show that FindSite overwrites them on a hit and clears them on a miss.
  int port = 1;
  CString user = u"x", password = u"y";
  ASSERT_TRUE(list.FindSite(u"127.0.0.5", port, user, password));
  EXPECT_EQ(9100, port);
  EXPECT_EQ(CString(u"guest"), user);
  // A miss sets port to 0 and empties the user.
  EXPECT_FALSE(list.FindSite(u"127.0.0.7", port, user, password));
  EXPECT_EQ(0, port);
  EXPECT_TRUE(user.IsEmpty());
}

}  // namespace
