// Feeds each input to the client side of LAN discovery as the replies that arrive: each 540-byte
// piece is decoded as the search does and the records become the LAN-site list, which is then looked
// up as the site tree does. A decoded record must encode to a form that decodes to the same record.

#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/TreeView.h"
#include "transfer/protocol/SiteRecord.h"
#include "transfer/sites/LanSiteList.h"

namespace {

// A tree of one item, the site's, whose text is the site's address, as the site tree shows a LAN site.
class CSiteItemTree : public ITreeView {
 public:
  static constexpr Handle kSite = 1;
  explicit CSiteItemTree(const CString& address) : address_(address) {}
  Handle InsertItem(Handle, const CString&, int, int, uintptr_t) override { return 0; }
  void Expand(Handle) override {}
  void DeleteItem(Handle) override {}
  void SetItemData(Handle, uintptr_t) override {}
  Handle GetParentItem(Handle) const override { return 0; }
  Handle GetFirstChild(Handle) const override { return 0; }
  Handle GetNextSibling(Handle) const override { return 0; }
  CString GetItemText(Handle item) const override { return item == kSite ? address_ : CString(); }
  uintptr_t GetItemData(Handle) const override { return 0; }

 private:
  CString address_;
};

bool SameRecord(const SiteRecord& a, const SiteRecord& b) {
  return a.tag == b.tag && a.address == b.address && a.tcp_port == b.tcp_port && a.site_name == b.site_name &&
         a.user == b.user && a.password == b.password;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A site that cannot be browsed says why in a message box; without a hook the text would go to
  // standard error for nearly every input.
  SetMessageBoxHook([](const CString&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<SiteRecord> records;
  for (size_t at = 0; at + SiteRecord::kSize <= size; at += SiteRecord::kSize) {
    records.push_back(SiteRecord::Decode(data + at));
    const SiteRecord& record = records.back();
    const auto encoded = record.Encode();
    FuzzCheck(SameRecord(SiteRecord::Decode(encoded.data()), record), "a record changed through its stored form");
  }
  CLanSiteList list;
  list.SetSearchFunction([&records](int, std::vector<SiteRecord>& found) { found = records; });
  list.Search(0);
  FuzzCheck(list.GetCount() == static_cast<int>(records.size()), "the list lost records");
  for (const SiteRecord& record : records) {
    int port = 0;
    CString user;
    CString password;
    FuzzCheck(list.FindSite(record.address, port, user, password), "a site of the list is not found");
    list.PrepareBrowse(CSiteItemTree(record.address), CSiteItemTree::kSite, u"");
  }
  return 0;
}
