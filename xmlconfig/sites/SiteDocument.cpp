/*
 * Keeps the remote sites, together with download, upload and share containers, in an XML node tree
 * held by one process-wide CSiteDocument. Load fills the tree from a file through
 * CSiteNodeFactory, which turns each known tag into a node of the matching payload type, and falls
 * back to the default containers when the guard handles a failed read. Every site method first
 * looks up the "RemoteSites" child of the root and then walks its "RemoteSite" children, comparing
 * addresses without regard to case when looking one up. The free functions at the end forward to
 * the singleton and take no lock of their own.
 */
#include "xmlconfig/sites/SiteDocument.h"

#include "common/text/TextHelpers.h"
#include "platform/sync/LokiThreading.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/framework/XmlText.h"

// The payload types listed here are the ones CreateNodeForTag is given to match the tag against.
std::unique_ptr<CXmlConfigNode> CSiteNodeFactory::CreateNode(const CString& tag) const {
  return CreateNodeForTag<TreeRootPayload, DownloadNodePayload, UploadNodePayload, TaskNodePayload, ShareNodesPayload,
                          ShareNodePointPayload, RemoteSitesPayload, RemoteSiteNodePayload>(tag);
}

// Loki's SingletonHolder creates the document on first use and returns the same object to every
// later caller.
CSiteDocument& CSiteDocument::Instance() { return Loki::SingletonHolder<CSiteDocument>::Instance(); }

bool CSiteDocument::Load(const CString& path) {
  // Leftovers of interrupted saves are removed before the file is read.
  RemoveInterruptedSaves(path);
  // What an earlier load read goes: a second instance of the same process sees only the file.
  m_root.m_children.clear();
  if (LoadXmlDocumentFile(m_root, m_factory, path) == XmlLoadResult::Loaded) {
    // A file without the container still gets one, so AddRemoteSite, which does nothing without
    // it, has a place to append to after any successful load.
    if (FindRemoteSites() == nullptr)
      m_root.m_children.push_back(std::make_unique<Xml_Config_Node<RemoteSitesPayload>>());
    return true;
  }
  // When the guard returns false, the tree is not rebuilt here and only false is returned.
  if (m_guard.HandleFailedLoad(path)) {
    // Whatever the failed read left in the tree is discarded before the four default containers
    // are added.
    m_root.m_children.clear();
    BuildDefaults();
  }
  return false;
}

void CSiteDocument::BuildDefaults() {
  m_root.m_children.push_back(std::make_unique<Xml_Config_Node<DownloadNodePayload>>());
  m_root.m_children.push_back(std::make_unique<Xml_Config_Node<UploadNodePayload>>());
  m_root.m_children.push_back(std::make_unique<Xml_Config_Node<ShareNodesPayload>>());
  m_root.m_children.push_back(std::make_unique<Xml_Config_Node<RemoteSitesPayload>>());
}

bool CSiteDocument::SaveXmlDocument(const CString& path) const {
  // The guard is asked first; when it refuses, short-circuit evaluation means no write is
  // attempted.
  return m_guard.MaySave(path) && WriteXmlDocumentFile(m_root, path);
}

CXmlConfigNode* CSiteDocument::FindRemoteSites() const { return FindChildNamed(m_root, u"RemoteSites"); }

void CSiteDocument::AddRemoteSite(const CString& siteIp, int port, const CString& username, const CString& password) {
  CXmlConfigNode* sites = FindRemoteSites();
  if (sites == nullptr) return;
  auto site = std::make_unique<Xml_Config_Node<RemoteSiteNodePayload>>();
  site->SetAttr(u"site_ip", siteIp);
  // The port is stored as decimal text, so 2121 becomes "2121", and every new site gets sitetype
  // "0".
  site->SetAttr(u"port", FormatText(u"%d", port));
  site->SetAttr(u"username", username);
  site->SetAttr(u"password", password);
  site->SetAttr(u"sitetype", u"0");
  sites->m_children.push_back(std::move(site));
}

std::vector<RemoteSiteInfo> CSiteDocument::GetRemoteSites() const {
  std::vector<RemoteSiteInfo> out;
  const CXmlConfigNode* sites = FindRemoteSites();
  if (sites == nullptr) return out;
  for (size_t i = 0; i < sites->m_children.size(); ++i) {
    // Children with another element name come back as null and are skipped, so the result holds
    // only RemoteSite entries, in file order.
    const CXmlConfigNode* site = ChildNamed(*sites, i, u"RemoteSite");
    if (site == nullptr) continue;
    RemoteSiteInfo info;
    info.site_ip = site->GetAttr(u"site_ip");
    TextToInt(site->GetAttr(u"port"), &info.port);
    info.username = site->GetAttr(u"username");
    info.password = site->GetAttr(u"password");
    out.push_back(info);
  }
  return out;
}

bool CSiteDocument::GetRemoteSiteLogin(const CString& siteIp, int& port, CString& username, CString& password) const {
  const CXmlConfigNode* sites = FindRemoteSites();
  if (sites == nullptr) return false;
  for (size_t i = 0; i < sites->m_children.size(); ++i) {
    const CXmlConfigNode* site = ChildNamed(*sites, i, u"RemoteSite");
    if (site == nullptr || !SameNoCase(site->GetAttr(u"site_ip"), siteIp)) continue;
    username = site->GetAttr(u"username");
    password = site->GetAttr(u"password");
    // The strings are assigned before the port, and a match returns true whatever TextToInt made
    // of the port text.
    TextToInt(site->GetAttr(u"port"), &port);
    return true;
  }
  return false;
}

void CSiteDocument::DeleteRemoteSite(const CString& siteIp) {
  CXmlConfigNode* sites = FindRemoteSites();
  if (sites == nullptr) return;
  for (size_t i = 0; i < sites->m_children.size(); ++i) {
    const CXmlConfigNode* site = ChildNamed(*sites, i, u"RemoteSite");
    if (site != nullptr && SameNoCase(site->GetAttr(u"site_ip"), siteIp)) {
      // Only the first match is erased; returning at once also keeps i from being used after the
      // erase shifted the later children down.
      sites->m_children.erase(sites->m_children.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void CSiteDocument::DeleteRemoteSite(const RemoteSiteInfo& entry) {
  CXmlConfigNode* sites = FindRemoteSites();
  if (sites == nullptr) return;
  for (size_t i = 0; i < sites->m_children.size(); ++i) {
    const CXmlConfigNode* site = ChildNamed(*sites, i, u"RemoteSite");
    if (site == nullptr || !SameNoCase(site->GetAttr(u"site_ip"), entry.site_ip)) continue;
    int port = 0;
    TextToInt(site->GetAttr(u"port"), &port);
    // The address is matched without case, while port, user name and password are compared with ==
    // and must all agree.
    if (port == entry.port && site->GetAttr(u"username") == entry.username &&
        site->GetAttr(u"password") == entry.password) {
      sites->m_children.erase(sites->m_children.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// These wrappers reach the singleton directly and add no locking.
void AddRemoteSite(const CString& siteIp, int port, const CString& username, const CString& password) {
  CSiteDocument::Instance().AddRemoteSite(siteIp, port, username, password);
}

std::vector<RemoteSiteInfo> GetRemoteSites() { return CSiteDocument::Instance().GetRemoteSites(); }

bool GetRemoteSiteLogin(const CString& siteIp, int& port, CString& username, CString& password) {
  return CSiteDocument::Instance().GetRemoteSiteLogin(siteIp, port, username, password);
}

void DeleteRemoteSite(const CString& siteIp) { CSiteDocument::Instance().DeleteRemoteSite(siteIp); }
