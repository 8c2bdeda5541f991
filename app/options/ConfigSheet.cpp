/*
 * Builds the options sheet: nine tabs on a wx property sheet, each a CConfigPage whose fields are
 * moved to and from its page model through a CWxFieldExchange. CConfigSheet creates every page and
 * its controls up front and adds them in Tab order. It then hands the pages to CPropertySheetRun,
 * which decides whether a tab may be left and whether OK may close the sheet. The user, server and
 * share tabs add their own handlers. The sheet sizes itself once for its largest page and all its
 * tabs, and centres itself again while GTK and the window manager settle its size after it is
 * shown.
 */
#include "app/options/ConfigSheet.h"

#include <algorithm>

#include <gtk/gtk.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/dialogs/DialogLayout.h"
#include "app/options/CheckDirTreeCtrl.h"
#include "app/options/IconListBox.h"
#include "app/options/WxFieldExchange.h"
#include "app/toolkit/Resources.h"
#include "app/toolkit/WxText.h"
#include "common/paths/PathHelpers.h"
#include "platform/fs/WindowsPath.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

// The height of every entry of the user list.
constexpr int kUserRowHeight = 18;

// A three-state box that the user can only tick or untick: a stored 2 shows as undetermined.
wxCheckBox* NewCheck(wxWindow* parent, int id, const char16_t* label) {
  return new wxCheckBox(parent, id, ToWx(label), wxDefaultPosition, wxDefaultSize, wxCHK_3STATE);
}

// The width is in dialog units of `parent`, so it follows the font; the height is left to the
// control.
wxTextCtrl* NewEdit(wxWindow* parent, int id, int width_du = 60, long style = 0) {
  return new wxTextCtrl(parent, id, wxString(), wxDefaultPosition, wxSize(DialogUnits(parent, width_du, 0).x, -1),
                        style);
}

// A group box whose controls are laid out as rows of a label and a control.
struct Group {
  // The grid sits inside the static box with a 4-dialog-unit border; labels and controls of each
  // row are parented to the box itself.
  Group(wxWindow* page, const char16_t* title)
      : sizer(new wxStaticBoxSizer(wxVERTICAL, page, ToWx(title))), grid(NewFieldGrid(page)) {
    sizer->Add(grid, 0, wxEXPAND | wxALL, DialogUnits(page, 4, 0).x);
  }
  wxWindow* box() const { return sizer->GetStaticBox(); }
  template <typename Control>
  void Row(const char16_t* label, Control* control) {
    AddField(grid, box(), label, control);
  }
  wxStaticBoxSizer* sizer;
  wxFlexGridSizer* grid;
};

// A drop-down combo whose text can also be typed; a text matching no entry is read back as index
// -1 by the field exchange.
wxComboBox* NewList(wxWindow* parent, int id, const std::vector<CString>& entries) {
  wxArrayString items;
  for (const CString& entry : entries) items.Add(ToWx(entry));
  return new wxComboBox(parent, id, wxString(), wxDefaultPosition, wxDefaultSize, items, wxCB_DROPDOWN);
}

}  // namespace

CConfigPage::CConfigPage(wxWindow* parent, COptionPage* model, const char16_t* title)
    : wxPanel(parent, wxID_ANY), COptionSheetPage(model), m_title(title) {}

// Each load or save of the page's fields gets a fresh exchange over this panel's controls; `save`
// chooses the direction.
std::unique_ptr<CFieldExchange> CConfigPage::MakeExchange(bool save) {
  return std::make_unique<CWxFieldExchange>(this, save);
}

void CPropPageGeneric::CreateControls() {
  using M = CGenericPageModel;
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  const int gap = DialogUnits(this, 0, 3).y;
  const std::pair<int, const char16_t*> boxes[] = {
      {M::IDC_MINIMIZE, u"程序开始时主窗口最小化"},
      {M::IDC_START_TRANCE, u"程序开始运行即开始传送文件"},
      {M::IDC_ADD_VELK, u"添加扩展名.velk直到文件传输完成"},
      {M::IDC_WRITE_SINGLE_LOG, u"文件信息写入单独的log文件中"},
      {M::IDC_NEED_LOGIN, u"需要用户名和口令才能下浏览我的共享目录"},
      {M::IDC_ZIP_BUF, u"数据传输前,对数据进行压缩"},
      {M::IDC_START_SERVICE, u"程序启动的时候,启动网络服务,允许别人下载"},
      {M::IDC_USE_UDP, u"使用UDP传输协议"},
  };
  for (const auto& [id, label] : boxes) sizer->Add(NewCheck(this, id, label), 0, wxALL, gap);
  auto* update = new wxBoxSizer(wxHORIZONTAL);
  // The day count sits between the check box and its unit label on one row.
  update->Add(NewCheck(this, M::IDC_AUTO_UPDATE, u"检查软件更新每隔"), 0, wxALIGN_CENTER_VERTICAL);
  update->Add(NewEdit(this, M::IDC_UPDATE_DAYS, 24), 0, wxLEFT | wxRIGHT, gap);
  update->Add(new wxStaticText(this, wxID_ANY, ToWx(u"天")), 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(update, 0, wxALL, gap);
  SetSizer(sizer);
}

CPropPageUserManager::CPropPageUserManager(wxWindow* parent, CLockedUserTable& users)
    : CConfigPage(parent, &m_model, u"用户管理"), m_model(users, *this) {}

CPropPageUserManager::~CPropPageUserManager() = default;

void CPropPageUserManager::CreateControls() {
  using M = CUserManagerModel;
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  const int gap = DialogUnits(this, 4, 0).x;

  auto* usersBox = new wxStaticBoxSizer(wxVERTICAL, this, ToWx(u"用户"));
  m_list = new CIconListBox(usersBox->GetStaticBox(), M::IDC_USERS);
  m_list->SetMinSize(DialogUnits(this, 80, 120));
  wxFont font(wxFontInfo(9).FaceName("Tahoma"));
  // When the face cannot be made, the list falls back to the default face at 9 points.
  if (!font.IsOk()) font = wxFont(wxFontInfo(9));
  m_list->SetFont(font);
  // The page keeps the image list alive for as long as the list box draws from it; AddName and
  // InsertName show image 0 beside each name.
  m_images = std::make_unique<wxImageList>(16, 16, true, 5);
  m_images->Add(LoadIconResource(147));
  m_list->SetImageList(m_images.get());
  usersBox->Add(m_list, 1, wxEXPAND | wxALL, gap);
  sizer->Add(usersBox, 1, wxEXPAND | wxALL, gap);

  Group info(this, u"用户信息");
  // A longer name is refused with a message when it is added or saved, not cut while it is typed.
  auto* name = NewEdit(info.box(), M::IDC_USER_NAME, 80);
  auto* password = NewEdit(info.box(), M::IDC_PASSWORD, 80, wxTE_PASSWORD);
  password->SetMaxLength(M::kMaxPasswordLength);
  info.Row(u"用户名", name);
  info.Row(u"口令", password);
  auto* rights = new wxBoxSizer(wxVERTICAL);
  const std::pair<int, const char16_t*> boxes[] = {
      {M::IDC_DISABLED, u"此用户已经禁用"},   {M::IDC_UPLOAD, u"上传文件到我的机器"},
      {M::IDC_RECURSE, u"包括子文件夹在内"},  {M::IDC_BROWSE, u"浏览我的共享文件"},
      {M::IDC_DOWNLOAD, u"下载我的共享文件"},
  };
  for (const auto& [id, label] : boxes)
    rights->Add(NewCheck(info.box(), id, label), 0, wxTOP, DialogUnits(this, 0, 2).y);
  info.sizer->Add(rights, 0, wxALL, gap);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  const std::pair<int, const char16_t*> actions[] = {
      {M::IDC_ADD_USER, u"添加"}, {M::IDC_SAVE_USER, u"保存"}, {M::IDC_DELETE_USER, u"删除"}};
  for (const auto& [id, label] : actions) buttons->Add(new wxButton(info.box(), id, ToWx(label)), 0, wxRIGHT, gap);
  info.sizer->Add(buttons, 0, wxALL, gap);
  sizer->Add(info.sizer, 1, wxEXPAND | wxALL, gap);
  SetSizer(sizer);

  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { Act(&CUserManagerModel::OnAddUser); }, M::IDC_ADD_USER);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { Act(&CUserManagerModel::OnSaveUser); }, M::IDC_SAVE_USER);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { Act(&CUserManagerModel::OnDeleteUser); }, M::IDC_DELETE_USER);
  m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
    m_model.OnSelChangeUser();
    Exchange(false);
  });
  // A click on the entry already selected changes no selection and the list tells nothing: the user
  // is shown all the same.
  m_list->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
    // The hit test is read before the list handles the click, so GetSelection still gives the
    // selection from before the click.
    const int hit = m_list->VirtualHitTest(event.GetPosition().y);
    event.Skip();
    // Skip has already been called, so the list box handles the click in every case; only a click
    // on the entry that is already selected reloads it here.
    if (hit == wxNOT_FOUND || hit != m_list->GetSelection()) return;
    m_model.OnSelChangeUser();
    Exchange(false);
  });
}

void CPropPageUserManager::Act(void (CUserManagerModel::*action)()) {
  // Reads the fields into the model first, so the action works on what is typed, and then shows
  // the model's state again.
  Exchange(true);
  (m_model.*action)();
  Exchange(false);
}

int CPropPageUserManager::GetCount() const { return static_cast<int>(m_list->GetItemCount()); }
CString CPropPageUserManager::GetText(int index) const { return m_list->GetString(index); }
int CPropPageUserManager::AddName(const CString& name) {
  // Every name gets image 0 and the same row height.
  const int index = m_list->AddString(name, 0);
  m_list->SetItemHeight(index, kUserRowHeight);
  return index;
}
void CPropPageUserManager::InsertName(int index, const CString& name) {
  m_list->SetItemHeight(m_list->InsertString(index, name, 0), kUserRowHeight);
}
void CPropPageUserManager::DeleteName(int index) { m_list->DeleteString(index); }
int CPropPageUserManager::GetCurSel() const { return m_list->GetSelection(); }
void CPropPageUserManager::SetCurSel(int index) { m_list->SetSelection(index); }

void CPropPageServer::CreateControls() {
  using M = CServerPageModel;
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  const int gap = DialogUnits(this, 4, 0).x;

  Group files(this, u"文件共享服务");
  files.Row(u"服务端口(*)", NewEdit(files.box(), M::IDC_SERVER_PORT));
  for (const auto& [label, id, spinId] :
       {std::tuple{u"单任务最大连接(*)", M::IDC_CONN_PER_SERVER, M::IDC_CONN_PER_SERVER_SPIN},
        std::tuple{u"最大任务数(*)", M::IDC_MAX_SERVER_TASK, M::IDC_MAX_SERVER_TASK_SPIN}}) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxTextCtrl* edit = NewEdit(files.box(), id, 40);
    auto* spin = new wxSpinButton(files.box(), spinId, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
    spin->SetRange(M::kMinSpin, M::kMaxSpin);
    // ChangeValue sends no text event, so a spin click updates the field without running
    // FollowFields back into the spin.
    spin->Bind(wxEVT_SPIN,
               [edit](wxSpinEvent& event) { edit->ChangeValue(wxString::Format("%d", event.GetPosition())); });
    // The buttons count on from the number the field shows, typed or loaded.
    edit->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
      FollowFields();
      event.Skip();
    });
    // These pairs are what FollowFields walks through.
    m_spins.emplace_back(edit, spin);
    row->Add(edit, 1, wxEXPAND);
    row->Add(spin, 0, wxEXPAND);
    files.Row(label, row);
  }
  files.Row(u"服务的地址(*)", NewEdit(files.box(), M::IDC_LISTEN_ADDRESS, 100));
  sizer->Add(files.sizer, 0, wxEXPAND | wxALL, gap);

  Group udp(this, u"UDP查询服务");
  udp.Row(u"站点名称(*)", NewEdit(udp.box(), M::IDC_SITE_NAME, 100));
  wxTextCtrl* udpPort = NewEdit(udp.box(), M::IDC_UDP_PORT);
  // The UDP port is shown but cannot be edited here.
  udpPort->Disable();
  udp.Row(u"服务端口(*)", udpPort);
  // Created empty; OnFieldsLoading fills it from the model's user names.
  m_users = NewList(udp.box(), M::IDC_DEFAULT_USER, {});
  udp.Row(u"缺省用户(*)", m_users);
  udp.sizer->Add(NewCheck(udp.box(), M::IDC_AUTO_REFRESH, u"定时自动刷新站点(30分钟)"), 0, wxALL, gap);
  sizer->Add(udp.sizer, 0, wxEXPAND | wxALL, gap);
  sizer->Add(new wxStaticText(this, wxID_ANY, ToWx(u"带(*)选项在重新启动程序后生效")), 0, wxALL, gap);
  SetSizer(sizer);
}

void CPropPageServer::OnSetActive(bool first) {
  // After the base class has handled activation, the spin buttons take the numbers now in their
  // fields.
  CConfigPage::OnSetActive(first);
  FollowFields();
}

void CPropPageServer::FollowFields() {
  for (const auto& [edit, spin] : m_spins) {
    long value = 0;
    // Blanks around the number are stripped; a text that is not a number leaves the spin where it
    // was.
    if (edit->GetValue().Strip(wxString::both).ToLong(&value)) {
      // A number outside the spin's range moves it to the nearer end; for example 0 with a minimum
      // of 1 sets 1.
      spin->SetValue(static_cast<int>(std::clamp<long>(value, spin->GetMin(), spin->GetMax())));
    }
  }
}

void CPropPageServer::OnFieldsLoading() {
  // Refilled on each load, so the list holds the current user names.
  m_users->Clear();
  for (const CString& name : m_model.GetUserNames()) m_users->Append(ToWx(name));
}

CPropPageShareFile::CPropPageShareFile(wxWindow* parent, std::vector<CString> drives, FolderPicker picker)
    : CConfigPage(parent, nullptr, u"共享"),
      m_tree(new CCheckDirTreeCtrl(this, CShareFilePageModel::IDC_SHARE_TREE, std::make_shared<CFileSystemLister>(),
                                   std::move(drives))),
      m_model(std::make_unique<CShareFilePageModel>(m_tree->Logic())),
      m_picker(std::move(picker)) {
  // The base got no model at construction because m_model did not exist yet.
  SetModel(*m_model);
  // The tree stays hidden until CreateControls moves it into its group box.
  m_tree->Hide();
}

CPropPageShareFile::~CPropPageShareFile() = default;

void CPropPageShareFile::CreateControls() {
  using M = CShareFilePageModel;
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  const int gap = DialogUnits(this, 4, 0).x;
  auto* shares = new wxStaticBoxSizer(wxVERTICAL, this, ToWx(u"共享目录"));
  // The tree moves into the static box because the box's controls must be its children.
  m_tree->Reparent(shares->GetStaticBox());
  m_tree->SetMinSize(DialogUnits(this, 200, 100));
  m_tree->Show();
  shares->Add(m_tree, 1, wxEXPAND | wxALL, gap);
  sizer->Add(shares, 1, wxEXPAND | wxALL, gap);
  for (const auto& [title, id, button, download] :
       {std::tuple{u"下载文件目录", M::IDC_DOWNLOAD_DIR, M::IDC_BROWSE_DOWNLOAD, true},
        std::tuple{u"上传文件目录", M::IDC_UPLOAD_DIR, M::IDC_BROWSE_UPLOAD, false}}) {
    auto* group = new wxStaticBoxSizer(wxHORIZONTAL, this, ToWx(title));
    group->Add(NewEdit(group->GetStaticBox(), id, 160), 1, wxEXPAND | wxALL, gap);
    group->Add(new wxButton(group->GetStaticBox(), button, ToWx(u"浏览")), 0, wxALL, gap);
    Bind(
        wxEVT_BUTTON, [this, download = download](wxCommandEvent&) { Browse(download); }, button);
    sizer->Add(group, 0, wxEXPAND | wxALL, gap);
  }
  SetSizer(sizer);
}

void CPropPageShareFile::Browse(bool download) {
  const CString picked = m_picker(this, download ? kPickDownloadDirTitle : kPickUploadDirTitle);
  // Each model call returns whether the fields should be shown again, for example after it accepts
  // a folder.
  const bool refresh = download ? m_model->OnBrowseDownloadDir(picked) : m_model->OnBrowseUploadDir(picked);
  if (refresh) Exchange(false);
}

void CPropPageLink::CreateControls() {
  using M = CLinkPageModel;
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  const int gap = DialogUnits(this, 4, 0).x;
  Group timeouts(this, u"连接超时(秒)");
  timeouts.Row(u"连接", NewEdit(timeouts.box(), M::IDC_LINK, 40));
  timeouts.Row(u"数据", NewEdit(timeouts.box(), M::IDC_DATA, 40));
  timeouts.Row(u"重试等待", NewEdit(timeouts.box(), M::IDC_RETRY, 40));
  sizer->Add(timeouts.sizer, 0, wxEXPAND | wxALL, gap);
  Group limits(this, u"限制");
  limits.Row(u"下载线程优先级", NewList(limits.box(), M::IDC_THREAD_PRIORITY, M::ThreadPriorities()));
  limits.Row(u"单个任务线程数", NewEdit(limits.box(), M::IDC_THREAD_COUNT, 40));
  limits.Row(u"最多同时进行的任务数", NewEdit(limits.box(), M::IDC_MAX_MISSION, 40));
  limits.Row(u"最多重试的次数", NewEdit(limits.box(), M::IDC_MAX_RETRY, 40));
  sizer->Add(limits.sizer, 0, wxEXPAND | wxALL, gap);
  Group type(this, u"连接类型/速度");
  // The list takes the first cell of a grid row and the spacer fills the row's second cell, so the
  // next Row call starts on a fresh row.
  type.grid->Add(NewList(type.box(), M::IDC_NETWORK_TYPE, M::NetworkTypes()), 0, wxEXPAND);
  type.grid->AddSpacer(0);
  type.Row(u"手动模式下字节流量(字节/秒)", NewEdit(type.box(), M::IDC_TRANCE_LIMIT, 60));
  sizer->Add(type.sizer, 0, wxEXPAND | wxALL, gap);
  SetSizer(sizer);
}

CConfigSheet::CConfigSheet(const CString& caption, wxWindow* parent, int firstPage, std::vector<CString> drives,
                           FolderPicker picker)
    : m_server(CreateUserTable()) {
  Create(parent, wxID_ANY, ToWx(caption));
  CreateButtons(wxOK | wxCANCEL);
  FindWindow(wxID_OK)->SetLabel(ToWx(u"确定"));
  FindWindow(wxID_CANCEL)->SetLabel(ToWx(u"取消"));
  wxBookCtrlBase* book = GetBookCtrl();
  // The page order must match the Tab enum, since GetPage and SelectPage index m_pages by tab.
  m_pages = {
      new CPropPageGeneric(book, m_generic),
      new CPropPageUserManager(book, CreateUserTable()),
      new CPropPageServer(book, m_server),
      new CPropPageShareFile(book, drives.empty() ? GetLogicalDriveRoots() : std::move(drives),
                             picker ? std::move(picker) : FolderPicker(PickFolder)),
      new CPropPageLink(book, m_link),
      new CConfigPage(book, &m_empty[0], u"性能图形/日志"),
      new CConfigPage(book, &m_empty[1], u"文件管理"),
      new CConfigPage(book, &m_empty[2], u"事件"),
      new CConfigPage(book, &m_empty[3], u"其他"),
  };
  std::vector<ISheetPage*> pages;
  // Every page gets its controls before the sheet is sized, so FitPages can measure them all.
  for (CConfigPage* page : m_pages) {
    page->CreateControls();
    book->AddPage(page, ToWx(page->GetTitle()));
    pages.push_back(page);
  }
  m_run = std::make_unique<CPropertySheetRun>(pages);
  // ChangeSelection sends no page-changing event, so the run is started on `firstPage` directly
  // before OnPageChanging is bound.
  book->ChangeSelection(static_cast<size_t>(firstPage));
  m_run->Start(firstPage);
  book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGING, &CConfigSheet::OnPageChanging, this);
  // OK is handled here without Skip, so the dialog closes only through EndModal in OnOk.
  Bind(wxEVT_BUTTON, &CConfigSheet::OnOk, this, wxID_OK);
  FitPages();
  PlaceCentred();
  // A window manager places the sheet when it appears, and GTK may show it at first at a size of its
  // own and only then give it its size, late on a busy machine: the sheet is centred again once shown,
  // and again whenever its size changes in the moments after or while it stands where it was centred
  // (not moved by the user). The user cannot resize it; a size that leaves its pages less room than they
  // need is undone at once.
  Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
    event.Skip();
    if (!event.IsShown()) return;
    m_shownAt = std::chrono::steady_clock::now();
    CallAfter([this] { PlaceCentred(); });
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    KeepPagesRoom();
    if (!m_shownAt) return;
    // Re-centring is deferred with CallAfter until the size change has been handled. It happens
    // while the sheet is still within kPlacingTime of being shown, or while it stands where it was
    // last centred.
    if (std::chrono::steady_clock::now() - *m_shownAt < kPlacingTime || GetPosition() == m_centredAt) {
      CallAfter([this] { PlaceCentred(); });
    }
  });
}

void CConfigSheet::PlaceCentred() {
  CentreOnParent();
  m_centredAt = GetPosition();
}

void CConfigSheet::FitPages() {
  // A notebook whose tabs may not scroll asks GTK for the room of every tab.
  wxBookCtrlBase* book = GetBookCtrl();
  auto* notebook = GTK_NOTEBOOK(book->GetHandle());
  // Without scroll arrows, the notebook's preferred width covers all its tabs side by side.
  gtk_notebook_set_scrollable(notebook, FALSE);
  int tabs = 0;
  gtk_widget_get_preferred_width(GTK_WIDGET(notebook), &tabs, nullptr);
  // The book's best size is that of its largest page.
  LayoutDialog();
  const wxSize client = GetClientSize();
  // Adds the margin between the book and the client area to the tabs' width, and keeps the larger
  // of that and the current width. For example, a client of 500, a book of 480 and tabs of 620
  // give a width of 640.
  m_pagesRoom = wxSize(std::max(client.x, tabs + client.x - book->GetSize().x), client.y);
  KeepPagesRoom();
}

void CConfigSheet::KeepPagesRoom() {
  const wxSize client = GetClientSize();
  // Enough room in both directions leaves the size alone; otherwise the room becomes both the
  // minimum and the current client size.
  if (client.x >= m_pagesRoom.x && client.y >= m_pagesRoom.y) return;
  SetMinClientSize(m_pagesRoom);
  SetClientSize(m_pagesRoom);
}

CConfigSheet::~CConfigSheet() = default;

bool CConfigSheet::SelectPage(int tab) {
  // The run first checks whether the current tab may be left. ChangeSelection sends no event, so
  // OnPageChanging does not ask it a second time.
  if (!m_run->SelectPage(tab)) return false;
  GetBookCtrl()->ChangeSelection(static_cast<size_t>(tab));
  return true;
}

void CConfigSheet::OnPageChanging(wxBookCtrlEvent& event) {
  // Page-changing events from any other book control that reach the sheet are ignored.
  if (event.GetEventObject() != GetBookCtrl()) return;
  // Vetoing keeps the current tab when it refuses to be left.
  if (!m_run->SelectPage(event.GetSelection())) event.Veto();
}

void CConfigSheet::OnOk(wxCommandEvent&) {
  // A refusal from the run leaves the sheet open.
  if (!m_run->Ok()) return;
  // The options confirmed here are in the file at once, not only at exit.
  CAppConfigDocument& options = CAppConfigDocument::Instance();
  options.Lock();
  // The document is written only when something has changed, while its lock is held.
  if (options.IsModified()) options.SaveXmlDocument(options.GetFilePath());
  options.Unlock();
  EndModal(wxID_OK);
}

CString PickFolder(wxWindow* parent, const CString& title) {
  wxDirDialog dialog(parent, ToWx(title));
  // Cancelling and an empty path both give an empty string.
  if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) return CString();
  CString path = HostToWindowsPath(dialog.GetPath().utf8_string());
  // Converted paths longer than three characters get a trailing backslash; for example "D:\Data"
  // becomes "D:\Data\".
  return path.GetLength() > 3 ? AddTrailingBackslash(path) : path;
}

void RunConfigSheet(wxWindow* parent) {
  CConfigSheet sheet(u"配置信息", parent);
  sheet.ShowModal();
}
