#include <ace/Time_Value.h>

#include <array>
#include <atomic>
#include <chrono>
#include <vector>

#include "common/text/TextHelpers.h"
#include "platform/time/TickCount.h"
#include "tests/support/FakeListView.h"
#include "tests/support/FakeTreeView.h"
#include "tests/support/PrintCString.h"
#include "tests/support/Wait.h"
#include "transfer/cache/PageFetch.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/serving/ServingClock.h"
#include "transfer/serving/tests/ServingTestSupport.h"

namespace zelvano::testing {
namespace {

using namespace std::chrono_literals;

std::atomic<uint32_t> g_fake_now{0};

uint32_t FakeNow() { return g_fake_now.load(); }

// The rows read a clock that only the test moves.
class RowsTest : public ServingTest {
 protected:
  void SetUp() override {
    ServingTest::SetUp();
    g_fake_now = 5000;
    SetServingTickSource(&FakeNow);
  }
  void TearDown() override {
    SetServingTickSource(nullptr);
    ServingTest::TearDown();
  }
  static void Advance(uint32_t ms) { g_fake_now += ms; }
  // Serves a three-byte file's one page to `peer`; the connection, or null when that failed.
  CTransferConnection* ServeSmallFile(CLockedConnectionRegistry& registry, ACE_SOCK_Stream& peer) {
    WriteHostFile(HostFile("small.bin"), "abc");
    CTransferConnection* connection = registry.RegisterDownloadConnection(File("small.bin"), u"127.0.0.1", u"");
    if (connection == nullptr || connection->StartWorker(listener_.Connect(peer), 0) != 1) return nullptr;
    std::vector<uint8_t> page(4096);
    return ReceivePage(peer, 0, 3, page.data(), 5000ms) == 3u ? connection : nullptr;
  }
};

// Waits up to five seconds for a worker to count what it sent.
bool SentAtLeast(CTransferConnection* connection, uint32_t bytes) {
  const uint32_t start = GetTickCount();
  while (connection->GetStatus().bytes_sent < bytes) {
    if (GetTickCount() - start > 5000) return false;
    Sleep(1);
  }
  return true;
}

CString Percent(double value) {
  CString text;
  text.Format(u"%.2f%%", value);
  return text;
}

TEST(ConnectionTreeTest, TwoItemsUnderTheParentWhichIsExpanded) {
  FakeTreeView tree;
  const ITreeView::Handle parent = tree.InsertItem(0, u"p", 0, 0, 0);
  CConnectionRegistry::InsertTreeItems(tree, parent);
  ASSERT_EQ(tree.Children(parent).size(), 2u);
  const FakeTreeView::Item& downloads = tree.At(tree.Children(parent)[0]);
  const FakeTreeView::Item& uploads = tree.At(tree.Children(parent)[1]);
  EXPECT_EQ(downloads.text, CString(u"正在下载的连接"));
  EXPECT_EQ(downloads.data, 601u);
  EXPECT_EQ(uploads.text, CString(u"正在上传的连接"));
  EXPECT_EQ(uploads.data, 602u);
  for (const FakeTreeView::Item* item : {&downloads, &uploads}) {
    EXPECT_EQ(item->image, 1);
    EXPECT_EQ(item->selected_image, 1);
  }
  EXPECT_EQ(tree.expanded, std::vector<ITreeView::Handle>{parent});
}

// Three streams of one peer for one file share one connection; its row shows them while they run
// and goes once they all ended.
TEST_F(RowsTest, ARowShowsARunningConnectionAndGoesWhenItsWorkersEnd) {
  const std::string source = Pattern(5 * 4096 + 10, 13);
  WriteHostFile(HostFile("song.mp3"), source);
  CLockedConnectionRegistry registry;
  CTransferConnection* connection = registry.RegisterDownloadConnection(File("song.mp3"), u"127.0.0.1", u"amy");
  ASSERT_NE(connection, nullptr);
  ACE_SOCK_Stream peers[3];
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(connection->StartWorker(listener_.Connect(peers[i]), i), 1);
  std::vector<uint8_t> page(4096);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(ReceivePage(peers[i], i, 4096, page.data(), 5000ms), 4096u);
  EXPECT_EQ(connection->GetRunningCount(), 3);
  ASSERT_TRUE(SentAtLeast(connection, 3 * 4096));  // counted just after each send

  FakeListView list;
  registry.RefreshDownloadList(list);
  ASSERT_EQ(list.rows.size(), 1u);
  const FakeListView::Row& row = list.rows[0];
  EXPECT_EQ(row.image, 2);
  EXPECT_EQ(row.data, reinterpret_cast<uintptr_t>(connection));
  EXPECT_EQ(row.columns.at(1), CString(u"song.mp3"));
  EXPECT_EQ(row.columns.at(2), FormatSizeText(static_cast<uint32_t>(source.size())));
  EXPECT_EQ(row.columns.at(4), CString(u"59.97%"));  // 3 of 5 pages and a bit
  EXPECT_EQ(row.columns.at(8), CString(u"5"));
  EXPECT_EQ(row.columns.at(9), CString(u"127.0.0.1"));
  EXPECT_EQ(row.columns.at(10), CString(u"amy"));
  EXPECT_TRUE(row.columns.at(11).IsEmpty()) << "updated only once the connection is a second old";

  // Past its first second, with a page just sent, the row is updated.
  Advance(1100);
  PageRequest request;
  request.page_index = 5;
  ASSERT_TRUE(SendRecord(peers[0], request, 5000ms));
  ASSERT_EQ(ReceivePage(peers[0], 5, 10, page.data(), 5000ms), 10u);
  const uint32_t sent = 3 * 4096 + 10;
  ASSERT_TRUE(SentAtLeast(connection, sent));  // counted just after the send
  registry.RefreshDownloadList(list);
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].columns.at(3), FormatSizeText(sent));
  EXPECT_EQ(list.rows[0].columns.at(4), Percent(sent * 100.0 / static_cast<double>(source.size())));
  EXPECT_FALSE(list.rows[0].columns.at(5).IsEmpty());
  EXPECT_FALSE(list.rows[0].columns.at(6).IsEmpty());
  EXPECT_TRUE(list.rows[0].columns.at(7).Find(u"/s") > 0);
  EXPECT_EQ(list.rows[0].columns.at(11), CString(u"3"));

  registry.RefreshUploadList(list);
  EXPECT_EQ(list.rows.size(), 1u) << "the upload list has no row of a download";
  for (ACE_SOCK_Stream& peer : peers) peer.close();
  connection->WaitForWorkers();
  registry.RefreshDownloadList(list);
  EXPECT_TRUE(list.rows.empty());
}

// Figures of a connection that served more than the file's size (pages served again) stay sane, and
// an idle connection's row is left alone.
TEST_F(RowsTest, RowFiguresNeverPassTheSizeAndIdleRowsKeepTheirTexts) {
  CLockedConnectionRegistry registry;
  ACE_SOCK_Stream peer;
  CTransferConnection* connection = ServeSmallFile(registry, peer);
  ASSERT_NE(connection, nullptr);
  Advance(1100);
  connection->AddBytes(1000);
  FakeListView list;
  registry.RefreshDownloadList(list);
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].columns.at(3), FormatSizeText(3));
  EXPECT_EQ(list.rows[0].columns.at(4), CString(u"100.00%"));
  EXPECT_TRUE(list.rows[0].columns.at(6).IsEmpty());

  // Once its last page is more than two seconds old, the row keeps its texts (the elapsed time too).
  const std::vector<CString> shown = list.rows[0].columns;
  Advance(2000);
  registry.RefreshDownloadList(list);
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].columns, shown);
  peer.close();
}

// With the settle time shortened below a second (as tests do), a row younger than a second is updated
// and its speed counts the part second as one.
TEST_F(RowsTest, ShortenedSettleTimeUpdatesARowYoungerThanASecond) {
  ServingTimeLimits& limits = GetServingTimeLimits();
  const ServingTimeLimits kept = limits;
  limits.row_settle_ms = 100;
  CLockedConnectionRegistry registry;
  ACE_SOCK_Stream peer;
  CTransferConnection* connection = ServeSmallFile(registry, peer);
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(SentAtLeast(connection, 3));
  Advance(500);
  FakeListView list;
  registry.RefreshDownloadList(list);
  limits = kept;
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].columns.at(7), FormatSizeText(3) + u"/s");
  peer.close();
}

// Workers blocked in a read, serving and receiving, are woken by the shut-down: it returns long
// before their time limit, and later users find no registry.
TEST_F(RowsTest, DestroyingTheRegistryReturnsPromptlyWithWorkersBlockedInARead) {
  SetPeerIoTimeout(kPeerIoTimeoutDefault);
  WriteHostFile(HostFile("served.bin"), Pattern(100000, 14));
  CreateConnectionRegistry();
  ACE_SOCK_Stream downloader;
  ACE_SOCK_Stream uploader;
  {
    CConnectionRegistryLock lock;
    ASSERT_NE(lock.Get(), nullptr);
    CTransferConnection* served = lock.Get()->RegisterDownloadConnection(File("served.bin"), u"127.0.0.1", u"");
    ASSERT_NE(served, nullptr);
    ASSERT_EQ(served->StartWorker(listener_.Connect(downloader), 0), 1);
    CUploadTransferConnection* received =
        lock.Get()->RegisterUploadConnection(File("received.bin"), u"127.0.0.1", 100000, u"");
    ASSERT_NE(received, nullptr);
    ASSERT_NE(received->StartWorker(listener_.Connect(uploader), 0), 0);
    EXPECT_EQ(lock.Get()->FindUpload(File("received.bin"), u"127.0.0.1"), received);
  }
  // Both workers are now waiting on their peers, which stay silent.
  std::optional<PageRequest> asked = ReceiveRecord<PageRequest>(uploader, 5000ms);
  ASSERT_TRUE(asked);
  const auto start = std::chrono::steady_clock::now();
  DestroyConnectionRegistry();
  EXPECT_LT(std::chrono::steady_clock::now() - start, zelvano::testing::Scaled(3s));
  EXPECT_EQ(CConnectionRegistryLock().Get(), nullptr);
  // The requests the receiver sent ahead of the first answer (at most one per page of the file),
  // then a reset: the upload was given up, its data is not safe.
  int ahead = 0;
  std::array<uint8_t, PageRequest::kSize> request;
  ReceiveOutcome end;
  while ((end = ReceiveAll(uploader, request.data(), request.size(), 5000ms)) == ReceiveOutcome::Complete) ++ahead;
  EXPECT_LT(ahead, 100000 / 4096 + 1);
  EXPECT_EQ(end, ReceiveOutcome::Failed);
  downloader.close();
  uploader.close();
  DestroyConnectionRegistry();  // none left: nothing happens
}

}  // namespace
}  // namespace zelvano::testing
