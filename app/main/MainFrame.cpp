/*
 * Builds the main window and routes its commands. The constructor registers the frame's handlers
 * and collects every routed id from the frame, the app, the menu, the toolbar and the keys.
 * LoadFrame then creates the window, binds menu, update and focus events, and in OnCreate makes
 * the splitter panes, the toolbar and the status bar. The panes' own ids join the routed set
 * there. Menu and update events are converted from wx ids and run through the router; child focus
 * changes pick the active pane.
 */
#include "app/main/MainFrame.h"

#include <vector>

#include <wx/accel.h>
#include <wx/utils.h>

#include "app/main/CommandIds.h"
#include "app/main/MainMenu.h"
#include "app/main/MainStatusBar.h"
#include "app/main/MenuLoader.h"
#include "app/main/TrueColorToolBar.h"
#include "app/toolkit/WxText.h"
#include "common/pool/ThreadPool.h"

namespace {

// Pixel widths: the tree's starting width and the smallest width either pane can be dragged to.
constexpr int kTreeWidth = 200;
constexpr int kTreeMinimumWidth = 100;

// A key not listed yields 0.
int WxKeyCode(AcceleratorKey key) {
  switch (key) {
    case AcceleratorKey::C: return 'C';
    case AcceleratorKey::O: return 'O';
    case AcceleratorKey::V: return 'V';
    case AcceleratorKey::X: return 'X';
    case AcceleratorKey::Z: return 'Z';
    case AcceleratorKey::Backspace: return WXK_BACK;
    case AcceleratorKey::Delete: return WXK_DELETE;
    case AcceleratorKey::Insert: return WXK_INSERT;
    case AcceleratorKey::F6: return WXK_F6;
  }
  return 0;
}

// Each modifier bit maps to its wx flag; no bits give wxACCEL_NORMAL.
int WxKeyFlags(unsigned modifiers) {
  int flags = wxACCEL_NORMAL;
  if ((modifiers & kAccelCtrl) != 0) flags |= wxACCEL_CTRL;
  if ((modifiers & kAccelAlt) != 0) flags |= wxACCEL_ALT;
  if ((modifiers & kAccelShift) != 0) flags |= wxACCEL_SHIFT;
  return flags;
}

// Whether `window` is `ancestor` or lies inside it.
bool IsWithin(wxWindow* window, wxWindow* ancestor) {
  for (; window != nullptr; window = window->GetParent()) {
    if (window == ancestor) return true;
  }
  return false;
}

}  // namespace

CMainFrame::CMainFrame(CCommandTarget* app, FramePaneFactory site_tree, FramePaneFactory task_list)
    : CCommandTarget("CMainFrame"),
      m_router(this, app),
      m_siteTreeFactory(std::move(site_tree)),
      m_taskListFactory(std::move(task_list)),
      m_toolBar(new CTrueColorToolBar) {
  OnCommand(ID_TOOLS_OPTIONS, [this] { OnOptions(); });
  // A null update handler is stored as a no-op, so enabling follows the command handler.
  OnUpdateCommandUI(ID_TOOLS_OPTIONS, nullptr);
  // No-op frame handlers keep move up and down enabled on the route; a target earlier on the route
  // that handles them runs instead.
  OnCommand(ID_TASK_MOVE_UP, nullptr);
  OnCommand(ID_TASK_MOVE_DOWN, nullptr);
  OnCommand(ID_POOL_SELF_TEST, [] {
    // The busy cursor lasts for the whole self-test.
    wxBusyCursor busy;
    TestWorkerPool();
  });
  OnCommand(ID_VIEW_TOOLBAR, [this] { ToggleBar(m_toolBar); });
  OnUpdateCommandUI(ID_VIEW_TOOLBAR, [this](CCmdUI& ui) { ui.SetCheck(m_toolBar->IsShown() ? 1 : 0); });
  OnCommand(ID_VIEW_STATUS_BAR, [this] { ToggleBar(m_statusBar); });
  // The status bar does not exist until OnCreate, so the check is guarded.
  OnUpdateCommandUI(ID_VIEW_STATUS_BAR,
                    [this](CCmdUI& ui) { ui.SetCheck(m_statusBar != nullptr && m_statusBar->IsShown() ? 1 : 0); });
  // With two panes the next and the previous pane are the same one.
  OnCommand(ID_NEXT_PANE, [this] { ActivateOtherPane(); });
  OnCommand(ID_PREV_PANE, [this] { ActivateOtherPane(); });

  // Handlers of the frame and the app are all registered by now; the panes' ids are added in
  // OnCreateClient once the panes exist.
  for (CCommandTarget* target : {static_cast<CCommandTarget*>(this), app}) {
    if (target == nullptr) continue;
    for (int id : target->GetHandledIds()) m_routedIds.insert(id);
  }
  for (const MenuPopupEntry& popup : *GetMenuResource(kMainMenuResource)) {
    for (const MenuItemEntry& item : popup.items) {
      // Items with id 0 are left out of the routed set.
      if (item.id != 0) m_routedIds.insert(item.id);
    }
  }
  for (int id : GetToolbarButtons()) m_routedIds.insert(id);
  for (const AcceleratorEntry& key : GetMainAccelerators()) m_routedIds.insert(key.id);
}

CMainFrame::~CMainFrame() {
  // A toolbar whose window was never made is not a child that the frame deletes.
  if (m_toolBar != nullptr && m_toolBar->GetHandle() == nullptr) delete m_toolBar;
}

bool CMainFrame::LoadFrame() {
  if (!Create(nullptr, wxID_ANY, "Zelvano")) return false;
  SetMenuBar(LoadMenuBar(kMainMenuResource));
  SetUpAccelerators();
  // Routed events are bound before OnCreate, so they are in place when the panes and bars appear.
  Bind(wxEVT_MENU, &CMainFrame::OnRoutedCommand, this);
  Bind(wxEVT_UPDATE_UI, &CMainFrame::OnRoutedUpdate, this);
  Bind(wxEVT_CHILD_FOCUS, &CMainFrame::OnChildFocus, this);
  if (OnCreate() != 0) {
    // A failed OnCreate destroys the half-built window, and LoadFrame reports false.
    Destroy();
    return false;
  }
  return true;
}

int CMainFrame::OnCreate() {
  // The panes come before the toolbar and the status bar; any failure returns -1.
  if (!OnCreateClient()) return -1;
  if (!m_toolBar->Create(this) || !m_toolBar->LoadToolBar()) return -1;
  m_toolBar->SetTrueColorImages();
  SetToolBar(m_toolBar);
  m_statusBar = new CMainStatusBar(this);
  SetStatusBar(m_statusBar);
  // Pane 0 of the status bar is the one wx uses for menu help text.
  SetStatusBarPane(0);
  return 0;
}

bool CMainFrame::OnCreateClient() {
  m_splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
  // The site tree is made (and its initial update runs) before the task list exists.
  m_siteTree = m_siteTreeFactory ? m_siteTreeFactory(m_splitter) : CFramePane{};
  if (m_siteTree.window == nullptr || m_siteTree.commands == nullptr) {
    m_splitter->Destroy();
    m_splitter = nullptr;
    return false;
  }
  m_router.SetSiteTree(m_siteTree.commands);
  m_taskList = m_taskListFactory ? m_taskListFactory(m_splitter) : CFramePane{};
  if (m_taskList.window == nullptr || m_taskList.commands == nullptr) {
    // The tree is unregistered from the router before the splitter, and the panes with it, are
    // destroyed, so the router keeps no pointer to a deleted pane.
    m_router.SetSiteTree(nullptr);
    m_siteTree = CFramePane{};
    m_splitter->Destroy();
    m_splitter = nullptr;
    return false;
  }
  // Both panes' ids join the routed set only after both exist.
  for (const CFramePane& pane : {m_siteTree, m_taskList}) {
    for (int id : pane.commands->GetHandledIds()) m_routedIds.insert(id);
  }
  m_splitter->SetMinimumPaneSize(kTreeMinimumWidth);
  m_splitter->SplitVertically(m_siteTree.window, m_taskList.window, kTreeWidth);
  return true;
}

void CMainFrame::SetUpAccelerators() {
  std::vector<wxAcceleratorEntry> entries;
  for (const AcceleratorEntry& key : GetMainAccelerators()) {
    // Command ids are moved into wx's range, for example ID_APP_EXIT 57665 becomes 27665.
    entries.emplace_back(WxKeyFlags(key.modifiers), WxKeyCode(key.key), ToWxCommandId(key.id));
  }
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

void CMainFrame::SetStatusText(const char16_t* text) {
  if (text == nullptr || m_statusBar == nullptr) return;
  m_statusBar->SetStatusText(ToWx(text), kSpeedPane);
  // Update repaints the pane at once instead of waiting for the next paint.
  m_statusBar->Update();
}

void CMainFrame::OnOptions() {
  if (m_runOptionsSheet) m_runOptionsSheet();
}

void CMainFrame::ToggleBar(wxWindow* bar) {
  if (bar == nullptr) return;
  bar->Show(!bar->IsShown());
  // The size event relays the frame so the client area fills the space the bar gave up or takes it
  // back.
  SendSizeEvent();
}

void CMainFrame::ActivatePane(int column) {
  const CFramePane pane = GetPane(column);
  // Pane lookups before the panes exist give a null window and do nothing.
  if (pane.window == nullptr) return;
  m_router.SetActivePane(pane.commands);
  pane.window->SetFocus();
}

void CMainFrame::ActivateOtherPane() {
  // No active pane counts as the site tree.
  ActivatePane(m_router.GetActivePane() == m_taskList.commands ? 0 : 1);
}

void CMainFrame::OnRoutedCommand(wxCommandEvent& event) {
  const int id = FromWxCommandId(event.GetId());
  // Ids outside the route, or commands nobody ran (disabled or unhandled), are skipped so wx's
  // default handling continues.
  if (!IsRoutedCommand(id) || m_router.Execute(id) == nullptr) event.Skip();
}

void CMainFrame::OnRoutedUpdate(wxUpdateUIEvent& event) {
  const int id = FromWxCommandId(event.GetId());
  if (!IsRoutedCommand(id)) {
    event.Skip();
    return;
  }
  const CCommandRouter::State state = m_router.QueryState(id);
  event.Enable(state.enabled);
  // The check state is touched only when an update handler called SetCheck.
  if (state.check) event.Check(*state.check != 0);
}

void CMainFrame::ActivatePaneOf(wxWindow* window) {
  // The tree is tested first. A window in neither pane leaves the active pane as it was.
  if (m_siteTree.window != nullptr && IsWithin(window, m_siteTree.window)) {
    m_router.SetActivePane(m_siteTree.commands);
  } else if (m_taskList.window != nullptr && IsWithin(window, m_taskList.window)) {
    m_router.SetActivePane(m_taskList.commands);
  }
}

void CMainFrame::OnChildFocus(wxChildFocusEvent& event) {
  // The focused window is looked up instead of the event's window, and the event is skipped so
  // other handlers still see it.
  ActivatePaneOf(wxWindow::FindFocus());
  event.Skip();
}
