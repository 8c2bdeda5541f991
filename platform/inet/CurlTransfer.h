#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <string>

// One libcurl transfer read on demand: the caller pulls the body, and libcurl is driven (on the
// caller's thread) only as far as the next read needs. At most about one network chunk beyond the
// read in progress is held; the rest waits in the socket with the transfer paused.
class CurlTransfer {
 public:
  CurlTransfer();
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // The easy handle, to set options on before Start. Null when libcurl could not make one.
  CURL* easy() const { return easy_; }

  // Starts the transfer and drives it until the final response's headers are in, the body begins or
  // the transfer ends. With capture_headers the header block of each HTTP response replaces the
  // previous one. False when the transfer failed.
  bool Start(bool capture_headers);

  // Fills buffer with up to count bytes, blocking until count bytes arrived or the body ended.
  // True with *got < count only at the end of the body (or when data arrived before a failure, which
  // the next call reports). False on a transfer failure with nothing left to give.
  bool Read(void* buffer, size_t count, size_t* got);

  // The raw header block of the last HTTP response: lines ending in CR LF, then an empty line.
  const std::string& headers() const { return headers_; }
  // CURLE_OK while running or after a clean end.
  CURLcode result() const { return result_; }
  bool finished() const { return finished_; }

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  size_t Available() const { return buffer_.size() - offset_; }
  // Lets libcurl work, waiting for the network as needed, until ready() or the transfer ends.
  void DriveUntil(const std::function<bool()>& ready);
  void Finish(CURLcode code);

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool added_ = false;
  bool paused_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  // Body bytes received and not yet read, from offset_ on.
  std::string buffer_;
  size_t offset_ = 0;
  // Bytes the current read wants in buffer_ before libcurl is paused.
  size_t wanted_ = 0;
  std::string headers_;
  bool header_block_done_ = false;
  // The last header block ended with a status that libcurl does not act on by itself.
  bool final_headers_ = false;
};
