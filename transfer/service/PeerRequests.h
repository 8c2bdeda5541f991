#pragma once

#include <ace/SOCK_Stream.h>

#include <chrono>
#include <cstdint>

#include "platform/text/CString.h"
#include "transfer/serving/ServiceLoop.h"

// The request side of the share service: one thread per accepted connection reads one request,
// checks the login (while need_login is on) and the path rules (always), and answers it or hands the
// stream to a serving connection.

// The time a new connection has for its whole first request record (the header and the rest of the
// record): a real peer sends it as soon as it connects, so a connection that holds it back gives its
// request thread up soon. The answer and everything after a hand-over have the peer I/O limit.
inline constexpr std::chrono::milliseconds kFirstRecordTimeoutDefault{5000};
std::chrono::milliseconds FirstRecordTimeout();
// Tests shorten the limit; the program never changes it.
void SetFirstRecordTimeout(std::chrono::milliseconds timeout);

// The request thread: takes ownership of an accepted stream (allocated with new) from the peer at
// `address` (IPv4, host order); frees it, or hands it over, before it returns. The first record has
// until `first_record_deadline` to arrive whole; `arrived` holds what the service loop read of it
// already (null: nothing). Without them: the stream's peer, and the first record's limit from now.
void PeerConnectionProc(ACE_SOCK_Stream* stream);
void PeerConnectionProc(ACE_SOCK_Stream* stream, uint32_t address,
                        std::chrono::steady_clock::time_point first_record_deadline, CRecordBuffer* arrived = nullptr);

// How many bytes make the first request record whole, given its first `count` bytes: the header
// until it is there, then the record its type word names (the header alone for an unknown type).
size_t FirstRecordLength(const uint8_t* queued, size_t count);

// The lines peers cause by connections that fail or are refused, and by failed logins, are written
// once per peer address a minute (and a bounded number in all); the rest are counted. Writes the
// count of each kind for a minute that has ended (with `final`, for the minute that runs as well).
void LogPeerLinesHeldBack(bool final = false);

// True when the user exists, is not disabled and the password matches.
bool CheckUserPassword(const CString& user, const CString& password);
// The right a request type needs: 1 browse, 2 download, 3 and 4 upload; any other type is refused.
bool CheckUserRight(const CString& user, uint32_t type);
// True when the user may reach the sub-directories of the shared directories.
bool CheckUserRecurse(const CString& user);

// The answer to a browse whose login and path were accepted: the listing of `path`, in which a symbolic
// link appears only when it leads to a place inside a shared directory that a request can reach. Takes
// the stream of the peer at `address` (IPv4, host order) and closes it once the answer went out (see
// SendBrowseListing); stopping the service ends the answer.
void AnswerBrowse(ACE_SOCK_Stream* stream, uint32_t address, const CString& path);

// One line of the operation log, under its lock; a null text writes nothing.
void WriteServiceLog(const char16_t* text, uint8_t kind);

// Give a stream to the serving connection of (ip, path), `ip` being the stream's peer, creating it
// when there is none; the stream is closed and freed when no connection or worker takes it (false),
// an upload's with a reset unless the upload is of an empty file that is there.
bool HandOverDownload(ACE_SOCK_Stream* stream, const CString& ip, const CString& path, uint32_t page_index,
                      const CString& user);
bool HandOverUpload(ACE_SOCK_Stream* stream, const CString& ip, const CString& path, uint32_t first_page,
                    uint32_t file_size, const CString& user);
