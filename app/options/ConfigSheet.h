#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <wx/bookctrl.h>
#include <wx/panel.h>
#include <wx/propdlg.h>

#include "app/options/CheckDirTree.h"
#include "app/options/OptionPage.h"
#include "app/options/OptionPages.h"
#include "app/options/PropertySheetRun.h"
#include "app/options/SharePageModel.h"
#include "app/options/UserManagerModel.h"
#include "platform/text/CString.h"

class CCheckDirTreeCtrl;
class CIconListBox;
class CLockedUserTable;
class wxComboBox;
class wxImageList;
class wxSpinButton;
class wxTextCtrl;

// One tab of the options sheet: its controls are made with the sheet, which takes its size from them; the
// tab is initialised the first time it is shown.
class CConfigPage : public wxPanel, public COptionSheetPage {
 public:
  CConfigPage(wxWindow* parent, COptionPage* model, const char16_t* title);

  const CString& GetTitle() const { return m_title; }
  // Adds the page's controls; nothing for an empty page.
  virtual void CreateControls() {}

 protected:
  std::unique_ptr<CFieldExchange> MakeExchange(bool save) override;

 private:
  CString m_title;
};

// A folder picker: the chosen folder in Windows form, with a backslash at its end; empty when cancelled.
using FolderPicker = std::function<CString(wxWindow* parent, const CString& title)>;

class CPropPageGeneric : public CConfigPage {
 public:
  CPropPageGeneric(wxWindow* parent, CGenericPageModel& model) : CConfigPage(parent, &model, u"常规") {}

 protected:
  void CreateControls() override;
};

class CPropPageUserManager : public CConfigPage, private IUserNameList {
 public:
  CPropPageUserManager(wxWindow* parent, CLockedUserTable& users);
  ~CPropPageUserManager() override;

  CIconListBox* GetList() const { return m_list; }

 protected:
  void CreateControls() override;

 private:
  int GetCount() const override;
  CString GetText(int index) const override;
  int AddName(const CString& name) override;
  void InsertName(int index, const CString& name) override;
  void DeleteName(int index) override;
  int GetCurSel() const override;
  void SetCurSel(int index) override;
  // Takes the fields, runs `action`, shows the fields.
  void Act(void (CUserManagerModel::*action)());

  CUserManagerModel m_model;
  CIconListBox* m_list = nullptr;
  std::unique_ptr<wxImageList> m_images;
};

class CPropPageServer : public CConfigPage {
 public:
  CPropPageServer(wxWindow* parent, CServerPageModel& model)
      : CConfigPage(parent, &model, u"网络服务"), m_model(model) {}

  void OnSetActive(bool first) override;

 protected:
  void CreateControls() override;
  void OnFieldsLoading() override;

 private:
  // Each up-down control takes the number of the field beside it.
  void FollowFields();

  CServerPageModel& m_model;
  wxComboBox* m_users = nullptr;
  std::vector<std::pair<wxTextCtrl*, wxSpinButton*>> m_spins;
};

class CPropPageShareFile : public CConfigPage {
 public:
  CPropPageShareFile(wxWindow* parent, std::vector<CString> drives, FolderPicker picker);
  ~CPropPageShareFile() override;

  CCheckDirTreeCtrl* GetTree() const { return m_tree; }

 protected:
  void CreateControls() override;

 private:
  void Browse(bool download);

  CCheckDirTreeCtrl* m_tree;
  std::unique_ptr<CShareFilePageModel> m_model;
  FolderPicker m_picker;
};

class CPropPageLink : public CConfigPage {
 public:
  CPropPageLink(wxWindow* parent, CLinkPageModel& model) : CConfigPage(parent, &model, u"连接") {}

 protected:
  void CreateControls() override;
};

// "配置信息": the nine tabs of the options, from "常规" to "其他". Each tab initialises itself when it is
// first shown; leaving a tab checks its fields; OK stores the tabs shown in this run, in tab order;
// Cancel stores nothing (the user tab and the share tab's browse buttons act at once).
class CConfigSheet : public wxPropertySheetDialog {
 public:
  enum Tab { kGeneric, kUserManager, kServer, kShareFile, kLink, kLog, kFileManager, kEvent, kOther, kTabCount };

  // `drives` are the roots the share tab's tree shows; `picker` chooses its folders.
  CConfigSheet(const CString& caption, wxWindow* parent, int firstPage = kGeneric, std::vector<CString> drives = {},
               FolderPicker picker = {});
  ~CConfigSheet() override;

  CConfigPage* GetPage(int tab) const { return m_pages[static_cast<size_t>(tab)]; }
  // Switches tabs as a click on a tab does: false when the tab shown refuses to be left.
  bool SelectPage(int tab);
  CPropertySheetRun& Run() { return *m_run; }

 private:
  // Sizes the sheet for its largest page and every tab without scroll arrows, and keeps it from shrinking.
  void FitPages();
  // Gives the sheet back the room of its pages when it has less: the frame a window manager puts around
  // the sheet is known only once the sheet shows, and GTK takes it from the room inside at first.
  void KeepPagesRoom();
  // Centres the sheet on its frame and remembers where.
  void PlaceCentred();
  void OnPageChanging(wxBookCtrlEvent& event);
  void OnOk(wxCommandEvent& event);

  CGenericPageModel m_generic;
  CServerPageModel m_server;
  CLinkPageModel m_link;
  COptionPage m_empty[4];
  std::vector<CConfigPage*> m_pages;
  std::unique_ptr<CPropertySheetRun> m_run;
  // When the sheet was last shown; until kPlacingTime after, a change of its size centres it again.
  static constexpr std::chrono::milliseconds kPlacingTime{2000};
  std::optional<std::chrono::steady_clock::time_point> m_shownAt;
  // The room inside the sheet that its largest page and its tabs need.
  wxSize m_pagesRoom;
  // Where the sheet was last centred: a change of its size while it stands there centres it again.
  wxPoint m_centredAt;
};

// The folder picker of the desktop.
CString PickFolder(wxWindow* parent, const CString& title);

// Runs the options sheet modally over `parent`.
void RunConfigSheet(wxWindow* parent);
