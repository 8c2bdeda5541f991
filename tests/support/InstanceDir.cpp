/*
 * Builds one instance's program directory in a fresh temporary directory: four subdirectories and
 * a config/appconfig.xml written from the defaults plus the test's options. Paths inside the
 * document are in Windows form. StoredWriteCount later scans the task file on disk with regular
 * expressions instead of parsing it as XML.
 */
#include "tests/support/InstanceDir.h"

#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "platform/fs/WindowsPath.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {

InstanceDir::InstanceDir(const InstanceOptions& options) : options_(options) {
  // EXPECT_EQ only records a failure, so the configuration is still written when a directory could
  // not be made.
  for (const char* d : {"config", "share", "download", "upload"}) EXPECT_EQ(mkdir(dir_.Join(d).c_str(), 0755), 0);
  const CString win = HostToWindowsPath(dir_.path());
  CAppConfigDocument doc;
  doc.BuildDefaults();
  doc.SetStartService(options.start_service ? 1 : 0);
  // A port of 0 keeps the value set by BuildDefaults.
  if (options.server_port != 0) doc.SetServerPort(options.server_port);
  if (options.udp_port != 0) doc.SetUdpPort(options.udp_port);
  doc.SetLocalSiteName(options.site_name);
  doc.SetNeedLogin(1);
  doc.SetZipBuf(options.zip_buf);
  doc.SetThreadCount(options.thread_count);
  doc.SetMaxMission(3);
  doc.SetMaxRetry(10);
  doc.SetRetry(options.retry_seconds);
  doc.SetLink(options.link);
  doc.SetData(options.data);
  doc.SetDownloadDir(win + u"\\download\\");
  doc.SetUploadDir(win + u"\\upload\\");
  doc.AddShareDir(u"share", win + u"\\share\\");
  doc.AddUser(CString::FromUtf8(kInstanceUser), CString::FromUtf8(kInstancePassword), 1, 1, 1, 1, 0);
  EXPECT_TRUE(doc.SaveXmlDocument(win + u"\\config\\appconfig.xml"));
}

CString InstanceDir::Win(const std::string& relative) const { return HostToWindowsPath(dir_.Join(relative)); }

std::optional<uint32_t> InstanceDir::StoredWriteCount(const std::string& name, const std::string& element) const {
  const std::string doc = ReadHostFile(Host("task/client_task.xml"));
  const std::regex record("<" + element + " [^>]*>");
  // Takes the first opening tag of `element` whose text contains `name` anywhere, even inside
  // another attribute, and reads its write_count. A stored -1 wraps to 4294967295 through the
  // cast.
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), record); it != std::sregex_iterator(); ++it) {
    const std::string tag = it->str();
    std::smatch count;
    if (tag.find(name) != std::string::npos && std::regex_search(tag, count, std::regex("write_count=\"(-?\\d+)\""))) {
      return static_cast<uint32_t>(std::stoll(count[1]));
    }
  }
  // Also returned when the task file is missing, since it then reads as empty.
  return std::nullopt;
}

}  // namespace zelvano::testing
