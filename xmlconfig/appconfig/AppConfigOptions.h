#pragma once

#include "platform/text/CString.h"

// The sections of the options document.
enum class AppConfigSection { Generic, Server, Share, User, Connect, ConnectLink, ConnectLimit };

// Every option with an accessor pair: X(Name, Section, key, Kind, missing). Get<Name> and Set<Name>
// work on the attribute `key` of the section; `missing` is what the getter gives when the section is
// not in the document. Kind Int: an int compared as a number; Text: a text compared exactly; Path: a
// path compared with its drive letter folded and the rest exactly.
#define ZELVANO_APP_CONFIG_OPTIONS(X)                         \
  X(Minimize, Generic, u"minimize", Int, 0)                   \
  X(StartTrance, Generic, u"start_trance", Int, 0)            \
  X(AddVelk, Generic, u"add_velk", Int, 0)                    \
  X(WriteSingleLog, Generic, u"write_single_log", Int, 0)     \
  X(NeedLogin, Generic, u"need_login", Int, 0)                \
  X(ZipBuf, Generic, u"zip_buf", Int, 0)                      \
  X(StartService, Generic, u"start_service", Int, 0)          \
  X(UseUdp, Generic, u"use_udp", Int, 0)                      \
  X(AutoUpdate, Generic, u"auto_update", Int, 1)              \
  X(UpdateSplitDate, Generic, u"update_split_date", Int, 5)   \
  X(ServerPort, Server, u"server_port", Int, 0)               \
  X(ConnPerServer, Server, u"conn_per_server", Int, 3)        \
  X(MaxServerTask, Server, u"max_server_task", Int, 3)        \
  X(LocalSiteName, Server, u"local_site_name", Text, u"")     \
  X(UdpPort, Server, u"udp_port", Int, 0)                     \
  X(DefaultUser, Server, u"default_user", Int, 0)             \
  X(ListenAddress, Server, u"listen_address", Text, u"")      \
  X(DownloadDir, Share, u"download_dir", Path, u"")           \
  X(UploadDir, Share, u"upload_dir", Path, u"")               \
  X(Link, ConnectLink, u"link", Int, 0)                       \
  X(Data, ConnectLink, u"data", Int, 0)                       \
  X(Retry, ConnectLink, u"retry", Int, 0)                     \
  X(MaxMission, ConnectLimit, u"max_mission", Int, 0)         \
  X(MaxRetry, ConnectLimit, u"max_retry", Int, 0)             \
  X(NetworkType, ConnectLimit, u"network_type", Int, 0)       \
  X(TranceLimit, ConnectLimit, u"trance_limit", Int, 0)       \
  X(ThreadPriority, ConnectLimit, u"thread_priority", Int, 0) \
  X(ThreadCount, ConnectLimit, u"thread_count", Int, 0)

// The value and argument types of each kind.
#define ZELVANO_APP_CONFIG_VALUE_Int int
#define ZELVANO_APP_CONFIG_VALUE_Text CString
#define ZELVANO_APP_CONFIG_VALUE_Path CString
#define ZELVANO_APP_CONFIG_ARG_Int int
#define ZELVANO_APP_CONFIG_ARG_Text const CString&
#define ZELVANO_APP_CONFIG_ARG_Path const CString&
