/*
 * Exercises the peer stream functions over a real loopback TCP connection: one end plays the other
 * instance and sends or reads raw bytes, and the other end is handed to the function under test.
 * The tests cover whole-record receives bounded by one time limit for the entire call, and sends
 * that end at their limit or on a closed peer. They also cover batch receives of fixed-size
 * records, scattered sends, and a pipe that sends queued requests while it receives. The last test
 * covers the checks that decide whether a page answer is taken.
 */
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "common/codec/ZlibCodec.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/tests/PageAnswers.h"

namespace {

using zelvano::testing::Answer;
using zelvano::testing::Compressed;

using namespace std::chrono_literals;

// Two connected streams over 127.0.0.1: `peer` plays the other instance, `local` is under test.
struct LoopbackPair {
  // Listens on port 0 so the system picks a free port, reads that port back, connects peer to it
  // and accepts local; a backlog of 1 is enough for the single connection.
  LoopbackPair() {
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1", AF_INET);
    EXPECT_EQ(acceptor.open(any, 1, PF_INET), 0);
    ACE_INET_Addr bound;
    acceptor.get_local_addr(bound);
    ACE_INET_Addr target(bound.get_port_number(), "127.0.0.1", AF_INET);
    ACE_SOCK_Connector connector;
    EXPECT_EQ(connector.connect(peer, target), 0);
    EXPECT_EQ(acceptor.accept(local), 0);
  }
  // Closes both ends and the listener; a test may already have closed peer to end the stream.
  ~LoopbackPair() {
    peer.close();
    local.close();
    acceptor.close();
  }
  // send_n keeps sending until every byte is out, so the whole answer is queued before the test
  // reads; a short count fails the test.
  void PeerSends(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(peer.send_n(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  ACE_SOCK_Acceptor acceptor;
  ACE_SOCK_Stream peer;
  ACE_SOCK_Stream local;
};

// Seeded, so each run produces the same bytes; each byte is the low 8 bits of one generator
// output.
std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Repeats a 13-character phrase and raises each byte by one every 997 bytes, giving data that
// compresses well without being one short cycle.
std::vector<uint8_t> TextLikeBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>("zelvano page "[i % 13] + (i / 997));
  return bytes;
}

// A request travels as one record; the receiver reads the common 84-byte header first, and only
// its type tells which body to read next.
TEST(PeerStreamTest, RequestCrossesAsHeaderThenBody) {
  LoopbackPair pair;
  PageRequest request;
  request.header.user = u"guest";
  request.header.password = u"pw";
  request.page_index = 42;
  request.path = u"D:\\share\\f.bin";
  request.resume_offset = 8192;
  ASSERT_TRUE(SendRecord(pair.peer, request, 2s));

  const std::optional<PeerRequestHeader> header = ReceiveRecord<PeerRequestHeader>(pair.local, 2s);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->type, PEER_REQ_DOWNLOAD);
  // The body read completes the record whose header was already taken, so the header's user and
  // password come back in the result too.
  const std::optional<PageRequest> received = ReceiveRequestBody<PageRequest>(pair.local, *header, 2s);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->header.user, CString(u"guest"));
  EXPECT_EQ(received->header.password, CString(u"pw"));
  EXPECT_EQ(received->page_index, 42u);
  EXPECT_EQ(received->path, CString(u"D:\\share\\f.bin"));
  EXPECT_EQ(received->resume_offset, 8192u);
}

TEST(PeerStreamTest, ShortOrLateRecordsFail) {
  {
    LoopbackPair pair;  // the peer closes after part of a record
    pair.PeerSends(std::vector<uint8_t>(50, 1));
    pair.peer.close();
    // 50 of the 84 header bytes, then the end of the stream: the partial record must not be
    // returned.
    EXPECT_FALSE(ReceiveRecord<PeerRequestHeader>(pair.local, 2s));
  }
  {
    LoopbackPair pair;  // the peer says nothing
    // With nothing sent, the 100 ms limit must end the receive empty-handed.
    EXPECT_FALSE(ReceiveRecord<PeerRequestHeader>(pair.local, 100ms));
  }
}

TEST(PeerStreamTest, TheTimeLimitCoversTheWholeReceive) {
  LoopbackPair pair;
  // Lets the sender stop once the receive has failed, so join does not wait out the full 1.7 s.
  std::atomic<bool> stop{false};
  std::thread dribbler([&] {
    // One byte every 20 ms: each wait is short, the whole record would take 1.7 s.
    for (int i = 0; i < 84 && !stop; ++i) {
      const uint8_t byte = 1;
      pair.peer.send_n(&byte, 1);
      std::this_thread::sleep_for(20ms);
    }
  });
  // A limit per wait would let the whole record in.
  EXPECT_FALSE(ReceiveRecord<PeerRequestHeader>(pair.local, 300ms));
  stop = true;
  dribbler.join();
}

TEST(PeerStreamTest, SendingToAPeerThatDoesNotReadEndsAtTheLimit) {
  LoopbackPair pair;
  // 64 MiB is far more than the socket buffers hold, so with no reader the send stalls until the
  // 300 ms limit ends it.
  const std::vector<uint8_t> big(64u << 20, 0x5A);
  EXPECT_FALSE(SendExact(pair.local, big.data(), big.size(), 300ms));
}

TEST(PeerStreamTest, SendingToAClosedPeerFails) {
  LoopbackPair pair;
  pair.peer.close();
  const std::vector<uint8_t> data(1 << 20, 1);
  bool sent = true;
  // Early sends may still go into local buffers before the closed peer makes a send fail, so up to
  // eight 1 MiB sends are tried and the loop stops at the first failure.
  for (int i = 0; i < 8 && sent; ++i) sent = SendExact(pair.local, data.data(), data.size(), 2s);
  EXPECT_FALSE(sent);
}

struct PageCase {
  const char* name;
  std::vector<uint8_t> answer;  // what the peer sends
  bool peer_closes;             // the peer closes after its answer
  uint32_t expected_length;     // the page's real length
  uint32_t result;              // what ReceivePage gives
  std::vector<uint8_t> page;    // the bytes `out` must hold when the page is taken
  std::vector<uint8_t> unread;  // bytes after a refused header that must stay unread
};

// Records that are queued come in one receive; a record cut in two is completed; nothing queued
// without waiting is 0, the end of the stream -1.
TEST(PeerStreamTest, ReceiveRecordsTakesWhatIsQueued) {
  // Each record is 12 bytes; five records of seeded data are the most any case sends.
  constexpr size_t kRecord = 12;
  const std::vector<uint8_t> bytes = RandomBytes(5 * kRecord, 3);
  struct Case {
    const char* name;
    size_t sent_first;  // bytes queued before the call
    size_t sent_later;  // bytes sent 100 ms after the call began
    bool closes;
    // The most records one call stores.
    size_t max_records;
    // Whether the call waits for data when none is queued.
    bool wait;
    // Records stored, 0 when nothing was queued, or -1 at the end of the stream.
    int result;
  } cases[] = {
      {"nothing queued, no wait", 0, 0, false, 4, false, 0},
      {"nothing queued, waits for the first", 0, 2 * kRecord, false, 4, true, 2},
      {"three queued", 3 * kRecord, 0, false, 4, false, 3},
      {"more than the maximum", 5 * kRecord, 0, false, 4, false, 4},
      {"a record and a half, the rest later", kRecord + 5, kRecord - 5, false, 4, false, 2},
      {"cut off by the end of the stream", kRecord + 5, 0, true, 4, false, -1},
      {"the end of the stream", 0, 0, true, 4, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair;
    if (c.sent_first > 0) pair.PeerSends({bytes.begin(), bytes.begin() + c.sent_first});
    if (c.closes) pair.peer.close();
    // Gives the sent bytes time to reach local's receive buffer, so the queued cases see them when
    // the call starts.
    std::this_thread::sleep_for(20ms);  // what was sent is queued
    // Sends the second part 100 ms into the call: in the waiting case both records arrive
    // together, so the call returns 2; in the cut case it supplies the missing 7 bytes.
    std::thread later([&] {
      if (c.sent_later == 0) return;
      std::this_thread::sleep_for(100ms);
      pair.PeerSends({bytes.begin() + c.sent_first, bytes.begin() + c.sent_first + c.sent_later});
    });
    // Room for exactly max_records records.
    std::vector<uint8_t> out(c.max_records * kRecord);
    const int result = ReceiveRecords(pair.local, out.data(), kRecord, c.max_records, c.wait, 2s);
    later.join();
    EXPECT_EQ(result, c.result);
    // Only the records reported as received are compared, in the order they were sent.
    if (result > 0) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + result * kRecord),
                std::vector<uint8_t>(bytes.begin(), bytes.begin() + result * kRecord));
    }
  }
}

// Pieces sent together arrive as one stream of bytes, also when the socket takes them in parts.
TEST(PeerStreamTest, SendPiecesSendsEveryPieceInOrder) {
  LoopbackPair pair;
  const std::vector<uint8_t> big = RandomBytes(3 * 1024 * 1024, 4);
  const std::vector<uint8_t> small = RandomBytes(20, 5);
  // The empty piece must be passed over; the 3 MiB piece is large enough that the socket takes it
  // in parts, so sending must resume inside a piece.
  std::vector<iovec> pieces = {{const_cast<uint8_t*>(small.data()), small.size()},
                               {nullptr, 0},
                               {const_cast<uint8_t*>(big.data()), big.size()},
                               {const_cast<uint8_t*>(small.data()), small.size()}};
  std::vector<uint8_t> received(2 * small.size() + big.size());
  // The reader runs on its own thread because the send cannot finish until the peer drains the
  // socket.
  std::thread reader([&] { EXPECT_TRUE(ReceiveExact(pair.peer, received.data(), received.size(), 5s)); });
  EXPECT_TRUE(SendPieces(pair.local, pieces.data(), pieces.size(), 5s));
  reader.join();
  std::vector<uint8_t> expected = small;
  expected.insert(expected.end(), big.begin(), big.end());
  expected.insert(expected.end(), small.begin(), small.end());
  EXPECT_EQ(received, expected);
}

// A peer that sends all its answers before it reads any request: the requests queued on the pipe go
// out while the answers are received, so neither side waits for the other, and every request arrives
// once, in order.
TEST(PeerStreamTest, QueuedRequestsGoOutWhileAnswersAreReceived) {
  LoopbackPair pair;
  // 16 MiB of answers, all sent before the peer reads any request.
  const std::vector<uint8_t> answers = RandomBytes(16u << 20, 6);
  PageRequest request;
  request.path = u"D:\\share\\f.bin";
  const std::array<uint8_t, PageRequest::kSize> encoded = request.Encode();
  std::vector<uint32_t> indices(8192);  // 5 MB of requests: more than both socket buffers take
  // Indices are multiples of 3, so each request is distinct and the order of arrival can be
  // checked.
  for (uint32_t i = 0; i < indices.size(); ++i) indices[i] = i * 3;
  std::vector<uint32_t> arrived;
  // The peer reads all 8192 requests (8192 × 612 = 5,013,504 bytes) only after all answers are
  // out, then sends one done byte; if the requests do not all arrive it returns without sending
  // it.
  std::thread peer([&] {
    EXPECT_TRUE(SendExact(pair.peer, answers.data(), answers.size(), 10s));
    std::vector<uint8_t> records(indices.size() * PageRequest::kSize);
    if (!ReceiveExact(pair.peer, records.data(), records.size(), 10s)) return;
    for (size_t i = 0; i < indices.size(); ++i)
      arrived.push_back(PageRequest::PageIndexOf(&records[i * PageRequest::kSize]));
    const uint8_t done = 1;
    SendExact(pair.peer, &done, 1, 10s);
  });
  CStreamPipe pipe(pair.local);
  ASSERT_TRUE(pipe.QueuePageRequests(encoded, indices.data(), indices.size()));
  // Some requests must still be queued, or the test would not show them going out during the
  // receive.
  EXPECT_GT(pipe.QueuedBytes(), 0u) << "the socket took every request at once";
  std::vector<uint8_t> received(answers.size());
  EXPECT_EQ(pipe.Receive(received.data(), received.size(), 10s), ReceiveOutcome::Complete);
  EXPECT_EQ(received, answers);
  // The rest of the queue goes out while the last answer is awaited.
  uint8_t done = 0;
  // The done byte comes only after the peer has read every request, so receiving it means the
  // queue emptied during these receives.
  EXPECT_EQ(pipe.Receive(&done, 1, 10s), ReceiveOutcome::Complete);
  EXPECT_EQ(pipe.QueuedBytes(), 0u);
  peer.join();
  EXPECT_EQ(arrived, indices);
}

// ReceivePage returns the page's length, or 0 when the answer is refused.
TEST(PeerStreamTest, ReceivePageTakesOnlyAnExactPage) {
  const uint32_t kIndex = 7;
  const std::vector<uint8_t> text = TextLikeBytes(4096);
  const std::vector<uint8_t> noise = RandomBytes(4096, 1);
  const std::vector<uint8_t> last(text.begin(), text.begin() + 1808);
  const std::vector<uint8_t> sentinel = {0xDE, 0xAD, 0xBE, 0xEF};
  const std::vector<uint8_t> compressed_noise = Compressed(noise);
  ASSERT_LE(compressed_noise.size(), PEER_PAGE_DATA_CAP);  // the cap admits any compressed page

  // Refused headers: a wrong index, length 0, a length one above the cap and the largest 32-bit
  // length; each is followed by four sentinel bytes.
  std::vector<uint8_t> mismatch = Answer(kIndex + 1, 0, 4096, {});
  std::vector<uint8_t> empty = Answer(kIndex, 0, {});
  std::vector<uint8_t> oversize = Answer(kIndex, 1, PEER_PAGE_DATA_CAP + 1, {});
  std::vector<uint8_t> huge = Answer(kIndex, 0, 0xFFFFFFFFu, {});
  // The sentinel must still be readable afterwards, which shows a refusal reads nothing past the
  // header.
  for (std::vector<uint8_t>* refused : {&mismatch, &empty, &oversize, &huge}) {
    refused->insert(refused->end(), sentinel.begin(), sentinel.end());
  }
  std::vector<uint8_t> garbage = Compressed(text);
  // A compressed answer with one byte flipped in its middle must be refused.
  garbage[garbage.size() / 2] ^= 0xFF;
  // The header promises 4096 bytes, but only 1000 follow before the peer closes.
  std::vector<uint8_t> truncated = Answer(kIndex, 0, 4096, std::vector<uint8_t>(text.begin(), text.begin() + 1000));
  const std::vector<uint8_t> text_short(text.begin(), text.begin() + 4000);

  // Flag 1 means compressed, while 0 and 2 are both read as raw; an answer whose data, raw or
  // decompressed, differs in length from the expected page length is refused.
  const PageCase cases[] = {
      {"raw page", Answer(kIndex, 0, text), false, 4096, 4096, text, {}},
      {"compressed page", Answer(kIndex, 1, Compressed(text)), false, 4096, 4096, text, {}},
      {"incompressible compressed page", Answer(kIndex, 1, compressed_noise), false, 4096, 4096, noise, {}},
      {"compressed 2 means raw", Answer(kIndex, 2, text), false, 4096, 4096, text, {}},
      {"short last page", Answer(kIndex, 0, last), false, 1808, 1808, last, {}},
      {"compressed last page", Answer(kIndex, 1, Compressed(last)), false, 1808, 1808, last, {}},
      {"index mismatch", mismatch, false, 4096, 0, {}, sentinel},
      {"length 0", empty, false, 4096, 0, {}, sentinel},
      {"length over the cap", oversize, false, 4096, 0, {}, sentinel},
      {"length 0xFFFFFFFF", huge, false, 4096, 0, {}, sentinel},
      {"raw page too short", Answer(kIndex, 0, text_short), false, 4096, 0, {}, {}},
      {"raw page too long", Answer(kIndex, 0, text), false, 1808, 0, {}, {}},
      {"raw page over a full page", Answer(kIndex, 0, RandomBytes(4500, 2)), false, 4096, 0, {}, {}},
      {"compressed page too short", Answer(kIndex, 1, Compressed(text_short)), false, 4096, 0, {}, {}},
      {"compressed garbage", Answer(kIndex, 1, garbage), false, 4096, 0, {}, {}},
      {"data cut off", truncated, true, 4096, 0, {}, {}},
      {"header cut off", std::vector<uint8_t>(10, 0), true, 4096, 0, {}, {}},
      {"nothing", {}, true, 4096, 0, {}, {}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair pair;
    pair.PeerSends(c.answer);
    if (c.peer_closes) pair.peer.close();
    // Filled with 0xCC so that bytes the function writes stand out from untouched ones; only the
    // first result bytes are compared.
    std::vector<uint8_t> out(4096, 0xCC);
    EXPECT_EQ(ReceivePage(pair.local, kIndex, c.expected_length, out.data(), 2s), c.result);
    if (c.result != 0) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.result), c.page);
    }
    // After a refused header, reading the sentinel shows that the bytes after the header were left
    // in the stream.
    if (!c.unread.empty()) {
      std::vector<uint8_t> rest(c.unread.size());
      ASSERT_TRUE(ReceiveExact(pair.local, rest.data(), rest.size(), 2s));
      EXPECT_EQ(rest, c.unread);
    }
  }
}

}  // namespace
