#pragma once

#include <vector>

#include "platform/text/CString.h"
#include "xmlconfig/framework/FileStore.h"
#include "xmlconfig/framework/XmlConfigNode.h"
#include "xmlconfig/framework/XmlRootPayload.h"

// clang-format off
XMLCONFIG_PAYLOAD(DownloadNodePayload, u"__download_node", CXmlPayload, u"downloading");
XMLCONFIG_PAYLOAD(UploadNodePayload, u"__upload_node", CXmlPayload, u"uploading");
XMLCONFIG_PAYLOAD(ShareNodesPayload, u"__share_nodes", CXmlPayload, u"MyShare");
XMLCONFIG_PAYLOAD(RemoteSitesPayload, u"__remote_sites", CXmlPayload, u"RemoteSites");
XMLCONFIG_PAYLOAD(RemoteSiteNodePayload, u"__remote_site_node", CXmlPayload, u"RemoteSite",
                  {u"site_ip", XmlAttrType::String, nullptr},
                  {u"port", XmlAttrType::Int, nullptr},
                  {u"username", XmlAttrType::String, nullptr},
                  {u"password", XmlAttrType::Secret, nullptr},
                  {u"sitetype", XmlAttrType::Int, nullptr});
XMLCONFIG_PAYLOAD(ShareNodePointPayload, u"__share_node_point", CXmlPayload, u"sharenode",
                  {u"sharename", XmlAttrType::String, nullptr},
                  {u"sharedir", XmlAttrType::String, nullptr},
                  {u"username", XmlAttrType::String, nullptr},
                  {u"password", XmlAttrType::Secret, nullptr},
                  {u"recurse", XmlAttrType::Int, nullptr});
XMLCONFIG_PAYLOAD(TaskNodePayload, u"__task_node", CXmlPayload, u"task",
                  {u"site", XmlAttrType::String, nullptr},
                  {u"username", XmlAttrType::String, nullptr},
                  {u"password", XmlAttrType::Secret, nullptr});
// clang-format on

class CSiteNodeFactory : public CXmlNodeFactory {
 public:
  std::unique_ptr<CXmlConfigNode> CreateNode(const CString& tag) const override;
};

// A remote site that the user added.
struct RemoteSiteInfo {
  CString site_ip;
  int port = 0;
  CString username;
  CString password;  // clear text
};

// config\RemoteSite.xml: the remote sites the user added, and containers for download, upload and
// share entries that are kept as a file holds them. Used on the UI thread only; it has no lock.
class CSiteDocument {
 public:
  static CSiteDocument& Instance();

  CSiteDocument() = default;
  virtual ~CSiteDocument() = default;

  // Removes what saves cut short by a crash left (RemoveInterruptedSaves) and reads the file into the
  // root, emptied first. A loaded tree without a "RemoteSites" container gets one
  // at its end. A file that exists but does not load, or whose root has another name, is moved aside
  // (and logged), and the document starts with the default tree; the result is then false.
  virtual bool Load(const CString& path);
  // Appends "downloading", "uploading", "MyShare" and "RemoteSites", in this order.
  void BuildDefaults();
  // Writes the document to `path`; false (and logged) when it could not be written whole, or a password
  // in it could not be protected (WriteXmlDocumentFile).
  bool SaveXmlDocument(const CString& path) const;

  void SetFilePath(const CString& path) { m_filePath = path; }
  CString GetFilePath() const { return m_filePath; }

  // The first child of the root named "RemoteSites", or null.
  CXmlConfigNode* FindRemoteSites() const;
  // Appends a site (no check for an existing address); nothing without the container.
  void AddRemoteSite(const CString& siteIp, int port, const CString& username, const CString& password);
  std::vector<RemoteSiteInfo> GetRemoteSites() const;
  // The login of the first site with that address (case-insensitive); false, outputs untouched, when none.
  bool GetRemoteSiteLogin(const CString& siteIp, int& port, CString& username, CString& password) const;
  // Deletes the first site with that address (case-insensitive).
  void DeleteRemoteSite(const CString& siteIp);
  // Deletes the first site with that address (case-insensitive), port, user name and password.
  void DeleteRemoteSite(const RemoteSiteInfo& site);

  Xml_Config_Node<TreeRootPayload>& GetRoot() { return m_root; }
  const Xml_Config_Node<TreeRootPayload>& GetRoot() const { return m_root; }

 private:
  Xml_Config_Node<TreeRootPayload> m_root;
  CSiteNodeFactory m_factory;
  CString m_filePath;
  CDocumentFileGuard m_guard;
};

// The site operations on the document object.
void AddRemoteSite(const CString& siteIp, int port, const CString& username, const CString& password);
std::vector<RemoteSiteInfo> GetRemoteSites();
bool GetRemoteSiteLogin(const CString& siteIp, int& port, CString& username, CString& password);
void DeleteRemoteSite(const CString& siteIp);
