#include "platform/inet/CurlTransfer.h"

#include <algorithm>
#include <cstring>

namespace {

// Read bytes are dropped from the front of the buffer once this many have piled up.
constexpr size_t kCompactThreshold = 64 * 1024;
// How long one wait for the network lasts before libcurl checks its time limits again.
constexpr int kPollMs = 500;

}  // namespace

CurlTransfer::CurlTransfer() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}

CurlTransfer::~CurlTransfer() {
  if (added_) curl_multi_remove_handle(multi_, easy_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

bool CurlTransfer::Start(bool capture_headers) {
  if (easy_ == nullptr || multi_ == nullptr || added_) return false;
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  if (capture_headers) {
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  }
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
  added_ = true;
  // Take the first chunk, then hold the rest back until someone reads.
  wanted_ = 1;
  DriveUntil([this] { return final_headers_ || Available() > 0; });
  return Available() > 0 || result_ == CURLE_OK;
}

bool CurlTransfer::Read(void* buffer, size_t count, size_t* got) {
  *got = 0;
  if (!added_) return false;
  wanted_ = count;
  DriveUntil([this, count] { return Available() >= count; });
  size_t n = std::min(Available(), count);
  if (n > 0) std::memcpy(buffer, buffer_.data() + offset_, n);
  offset_ += n;
  *got = n;
  return n > 0 || count == 0 || result_ == CURLE_OK;
}

void CurlTransfer::DriveUntil(const std::function<bool()>& ready) {
  while (!finished_ && !ready()) {
    if (paused_) {
      // Resuming hands the held-back chunk to OnBody at once, which may pause again.
      paused_ = false;
      CURLcode code = curl_easy_pause(easy_, CURLPAUSE_CONT);
      if (code != CURLE_OK) Finish(code);
      continue;
    }
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      Finish(CURLE_RECV_ERROR);
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) Finish(message->data.result);
    }
    if (finished_ || paused_ || ready()) continue;
    if (curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr) != CURLM_OK) Finish(CURLE_RECV_ERROR);
  }
}

void CurlTransfer::Finish(CURLcode code) {
  if (finished_) return;
  finished_ = true;
  result_ = code;
}

size_t CurlTransfer::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  size_t n = size * count;
  if (transfer->Available() >= transfer->wanted_) {
    transfer->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (transfer->offset_ == transfer->buffer_.size()) {
    transfer->buffer_.clear();
    transfer->offset_ = 0;
  } else if (transfer->offset_ >= kCompactThreshold) {
    transfer->buffer_.erase(0, transfer->offset_);
    transfer->offset_ = 0;
  }
  transfer->buffer_.append(data, n);
  return n;
}

size_t CurlTransfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new response (a redirect hop, an authentication round, an interim answer) starts afresh.
    transfer->headers_.clear();
    transfer->header_block_done_ = false;
    transfer->final_headers_ = false;
  } else if (transfer->header_block_done_) {
    return n;  // trailers after the body are not part of the response headers
  }
  transfer->headers_ += line;
  transfer->headers_ += "\r\n";
  if (line.empty()) {
    transfer->header_block_done_ = true;
    // Interim answers, redirects and authentication challenges may be followed by another response.
    long status = 0;
    curl_easy_getinfo(transfer->easy_, CURLINFO_RESPONSE_CODE, &status);
    transfer->final_headers_ = status >= 200 && status != 301 && status != 302 && status != 303 && status != 307 &&
                               status != 308 && status != 401 && status != 407;
  }
  return n;
}
