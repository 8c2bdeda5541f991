#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/tasks/TaskTypes.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/tasks/TaskDocument.h"
#include "xmlconfig/tests/XmlTestSupport.h"

namespace zelvano::testing {
namespace {

// A copy of a document's file with damage from `at` on.
struct Variant {
  std::string name;
  std::string bytes;
  size_t at;
};

// Where each element of that name begins and ends in `bytes` (elements of one name do not nest).
std::vector<std::pair<size_t, size_t>> Extents(const std::string& bytes, const std::string& name) {
  std::vector<std::pair<size_t, size_t>> extents;
  const std::string open = "<" + name + " ";
  const std::string close = "</" + name + ">\r\n";
  for (size_t start = bytes.find(open); start != std::string::npos; start = bytes.find(open, start + 1)) {
    extents.emplace_back(start, bytes.find(close, start) + close.size());
  }
  return extents;
}

// Twenty damaged copies of `bytes`: a byte garbled at spread positions (into one that cannot stand
// where it lands), the tail cut at spread positions, and tags of `record` elements and of `container`
// broken.
std::vector<Variant> DamagedVariants(const std::string& bytes, const std::string& record,
                                     const std::string& container) {
  std::vector<Variant> variants;
  const char garbles[] = {'<', '"', '\xFF', '\x01'};
  for (size_t k = 1; k <= 8; ++k) {
    const size_t at = bytes.size() * k / 9;
    std::string damaged = bytes;
    damaged[at] = garbles[k % 4];
    variants.push_back({"byte " + std::to_string(at) + " garbled", damaged, at});
  }
  for (size_t k = 1; k <= 6; ++k) {
    const size_t at = bytes.size() * k / 7;
    variants.push_back({"cut at " + std::to_string(at), bytes.substr(0, at), at});
  }
  const std::vector<std::pair<size_t, size_t>> records = Extents(bytes, record);
  const auto edit = [&](const std::string& name, size_t at, size_t erase, const std::string& insert) {
    variants.push_back({name, std::string(bytes).replace(at, erase, insert), at});
  };
  const size_t afterAttrs = bytes.find(" >\r\n", records.at(1).first);
  edit("a start tag without its end", afterAttrs + 1, 1, "");
  edit("an end tag misspelt", bytes.find("</" + record, records.at(2).first) + 3, 1, "x");
  edit("an attribute without its quote", bytes.find("=\"", records.at(3).first) + 1, 1, "");
  edit("a start tag without its '<'", records.at(4).first, 1, "");
  edit("a container's start tag broken", bytes.find("<" + container) + 3, 1, "\"");
  const size_t lastClose = bytes.rfind("</", bytes.rfind("</") - 1);
  edit("the last end tags gone", lastClose, std::string::npos, "");
  return variants;
}

class DamagedDocumentTest : public XmlConfigTest {};

// Every record lying wholly before the damage at `at` is among `read`, and every record read is one of
// the originals, whole.
void ExpectWholeRecordsKept(const std::vector<std::string>& read, const std::vector<std::string>& records,
                            const std::vector<std::pair<size_t, size_t>>& extents, size_t at) {
  for (size_t i = 0; i < records.size(); ++i) {
    const bool found = std::find(read.begin(), read.end(), records[i]) != read.end();
    if (extents[i].second <= at) {
      EXPECT_TRUE(found) << "record " << i << " lies before the damage";
    }
  }
  for (const std::string& record : read) {
    EXPECT_NE(std::find(records.begin(), records.end(), record), records.end()) << "not whole: " << record;
  }
}

// Every value of a task record, in attribute order.
std::string RecordText(const CTaskNode& node) {
  static const char16_t* const kNames[] = {
      u"server_ip",     u"server_port", u"username",       u"password",     u"task_type",   u"filename",
      u"save_pathname", u"filesize",    u"download_count", u"upload_count", u"block_count", u"write_count",
      u"read_count",    u"source_file", u"comment",        u"finished",     u"task_state"};
  std::string text;
  for (const char16_t* name : kNames) text += node.GetAttr(name).ToUtf8() + "|";
  return text;
}

// The records of a task document, downloads then uploads.
std::vector<std::string> TaskRecords(CTaskDocument& doc) {
  std::vector<std::string> records;
  for (int i = 0; i < doc.GetDownloadTaskCount(); ++i) records.push_back("d|" + RecordText(*doc.GetDownloadTask(i)));
  for (int i = 0; i < doc.GetUploadTaskCount(); ++i) records.push_back("u|" + RecordText(*doc.GetUploadTask(i)));
  return records;
}

// A damaged task document keeps every record that the damage did not reach, each with all its values,
// and no record that it did; the damaged file is kept aside, the log tells how many records were read,
// and the next save is a file that loads whole.
TEST_F(DamagedDocumentTest, TaskDocumentKeepsTheWholeRecords) {
  CTaskDocument original;
  ASSERT_FALSE(original.Load(WinPath("none.xml")));
  for (int i = 0; i < 20; ++i) {
    const CString name = FormatText(u"文件%d.bin", i);
    const TaskRecordValues values{u"127.0.0.1",
                                  8088 + i,
                                  u"用户",
                                  FormatText(u"密码%d", i),
                                  i < 16 ? TASK_DOWNLOAD_FILE : TASK_UPLOAD_FILE,
                                  name,
                                  u"c:\\下载\\" + name,
                                  static_cast<uint32_t>(100000 + i),
                                  static_cast<uint32_t>(i),
                                  static_cast<uint32_t>(i + 1),
                                  static_cast<uint32_t>(i + 2),
                                  u"D:\\共享\\" + name,
                                  FormatText(u"说明 %d", i),
                                  0,
                                  TASK_STATE_PAUSED};
    ASSERT_TRUE(i < 16 ? original.AddDownloadTask(values) : original.AddUploadTask(values));
  }
  ASSERT_TRUE(original.SaveXmlDocument(WinPath("whole.xml")));
  const std::string bytes = Read("whole.xml");
  const std::vector<std::string> records = TaskRecords(original);
  std::vector<std::pair<size_t, size_t>> extents = Extents(bytes, "client_task");
  for (const auto& extent : Extents(bytes, "upload_task")) extents.push_back(extent);
  ASSERT_EQ(extents.size(), records.size());

  for (const Variant& variant : DamagedVariants(bytes, "client_task", "un_finished_d_task")) {
    SCOPED_TRACE(variant.name);
    Write("client_task.xml", variant.bytes);
    CTaskDocument doc;
    EXPECT_FALSE(doc.Load(WinPath("client_task.xml")));
    EXPECT_EQ(Read("client_task.xml.bad"), variant.bytes);
    const std::vector<std::string> read = TaskRecords(doc);
    ExpectWholeRecordsKept(read, records, extents, variant.at);
    EXPECT_NE(NewestLogText().find(FormatText(u"已改名为 %s,从中读出完整的记录 %d 条", WinPath("client_task.xml.bad"),
                                              static_cast<int>(read.size()))
                                       .ToUtf8()),
              std::string::npos)
        << NewestLogText();
    EXPECT_EQ(doc.IsModified(), 1);
    ASSERT_TRUE(doc.SaveXmlDocument(WinPath("client_task.xml")));
    CTaskDocument again;
    EXPECT_TRUE(again.Load(WinPath("client_task.xml")));
    EXPECT_EQ(TaskRecords(again), read);
    std::filesystem::remove(dir_.Join("client_task.xml.bad"));
  }
}

// The values of an element of the options document, in attribute order.
std::string ValuesOf(const CXmlConfigNode* node) {
  return node == nullptr ? std::string("missing") : node->GetPayloadBase().AttributesToXml().ToUtf8();
}

// Users and shared folders of the options document.
std::vector<std::string> OptionRecords(const CAppConfigDocument& doc) {
  std::vector<std::string> records;
  for (const auto* section : {doc.FindSection(AppConfigSection::User), doc.FindSection(AppConfigSection::Share)}) {
    if (section == nullptr) continue;
    for (const auto& child : section->m_children) {
      // The password is compared in clear: its stored form changes at every save.
      records.push_back(child->GetElementName().ToUtf8() + ValuesOf(child.get()) + child->GetAttr(u"pwd").ToUtf8());
    }
  }
  return records;
}

// A damaged options document keeps every user and shared folder that the damage did not reach, and
// each section of options either as it was or with its defaults, never half read.
TEST_F(DamagedDocumentTest, OptionsKeepTheUsersSharesAndSectionsThatReadWhole) {
  CAppConfigDocument original;
  original.BuildDefaults();
  original.SetServerPort(9100);
  original.SetLocalSiteName(u"站点");
  original.SetMinimize(0);
  original.SetDownloadDir(u"c:\\下载\\");
  original.SetThreadCount(7);
  original.SetRetry(9);
  for (int i = 0; i < 6; ++i) {
    original.AddShareDir(FormatText(u"共享%d", i), FormatText(u"c:\\共享\\%d\\", i));
    original.AddUser(FormatText(u"用户%d", i), FormatText(u"密码%d", i), i % 2, 1, 0, i % 3 == 0, 0);
  }
  ASSERT_TRUE(original.SaveXmlDocument(WinPath("whole.xml")));
  const std::string bytes = Read("whole.xml");
  CAppConfigDocument defaults;
  defaults.BuildDefaults();
  const std::vector<std::string> records = OptionRecords(original);
  std::vector<std::pair<size_t, size_t>> extents = Extents(bytes, "user_detail");
  for (const auto& extent : Extents(bytes, "share_dir")) extents.push_back(extent);
  ASSERT_EQ(extents.size(), records.size());
  const AppConfigSection sections[] = {AppConfigSection::Generic, AppConfigSection::Server, AppConfigSection::Share,
                                       AppConfigSection::ConnectLink, AppConfigSection::ConnectLimit};
  const char* const sectionNames[] = {"generic", "server", "share", "connect_link", "connect_limit"};

  for (const Variant& variant : DamagedVariants(bytes, "user_detail", "user")) {
    SCOPED_TRACE(variant.name);
    Write("appconfig.xml", variant.bytes);
    CAppConfigDocument doc;
    EXPECT_FALSE(doc.Load(WinPath("appconfig.xml")));
    EXPECT_EQ(Read("appconfig.xml.bad"), variant.bytes);
    const std::vector<std::string> read = OptionRecords(doc);
    ExpectWholeRecordsKept(read, records, extents, variant.at);
    int whole = 0;
    for (size_t s = 0; s < std::size(sections); ++s) {
      SCOPED_TRACE(sectionNames[s]);
      const std::string values = ValuesOf(doc.FindSection(sections[s]));
      const std::string before = ValuesOf(original.FindSection(sections[s]));
      if (Extents(bytes, sectionNames[s]).at(0).second <= variant.at) {
        EXPECT_EQ(values, before);
      }
      if (values == before) {
        ++whole;
      } else {
        EXPECT_EQ(values, ValuesOf(defaults.FindSection(sections[s])));
      }
    }
    EXPECT_NE(NewestLogText().find(FormatText(u"已改名为 %s,从中读出完整的记录 %d 条", WinPath("appconfig.xml.bad"),
                                              static_cast<int>(read.size()) + whole)
                                       .ToUtf8()),
              std::string::npos)
        << NewestLogText();
    ASSERT_TRUE(doc.SaveXmlDocument(WinPath("appconfig.xml")));
    CAppConfigDocument again;
    EXPECT_TRUE(again.Load(WinPath("appconfig.xml")));
    EXPECT_EQ(OptionRecords(again), read);
    std::filesystem::remove(dir_.Join("appconfig.xml.bad"));
  }
}

}  // namespace
}  // namespace zelvano::testing
