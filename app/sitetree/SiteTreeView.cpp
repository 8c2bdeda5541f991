/*
 * Connects a wx tree control to a CSiteTree and acts as that tree's host: it turns tree events and
 * menu commands into calls on the site tree, and it serves the tree's requests for the task list,
 * the status text, the busy cursor, yes/no questions and background work. Background work runs on
 * detached threads. Each completion reaches the UI thread through CallAfter, but only while the
 * shared completion gate is open, and the destructor closes that gate. The first view to be
 * initialized also becomes the settler of ended tasks: worker ends are gathered into one queued
 * call on the UI thread. OnInitialUpdate must run before the tree is shown.
 */
#include "app/sitetree/SiteTreeView.h"

#include <atomic>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include <wx/app.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include "app/main/CommandIds.h"
#include "app/main/MainMenu.h"
#include "app/main/MenuLoader.h"
#include "app/sitetree/LockedLanSiteList.h"
#include "app/sitetree/SiteTreeNodes.h"
#include "app/toolkit/IconLists.h"
#include "app/toolkit/Pickers.h"
#include "app/toolkit/WxMessageBox.h"
#include "app/toolkit/WxText.h"
#include "instance/Instance.h"
#include "transfer/tasks/TaskEnd.h"

namespace {

// The view that settles ended tasks; read and written on the UI thread only.
CSiteTreeView* g_settlingView = nullptr;
// Set by the first worker end since the last settling, so that many ends queue one call.
std::atomic<bool> g_settlePending{false};

// On the ending worker's thread.
void QueueSettleEndedTasks() {
  // exchange returns the previous value, so only the first end since the last settling posts a
  // call; every later end sees true and returns. With no application object, nothing is queued and
  // the flag stays as it was.
  if (wxTheApp == nullptr || g_settlePending.exchange(true)) return;
  wxTheApp->CallAfter([] {
    // The flag is cleared before settling, not after. A worker that ends while SettleEndedTasks
    // runs therefore queues a new call instead of being folded into one that has already looked at
    // the tasks.
    g_settlePending = false;
    // The view may have been destroyed between the post and this call; its destructor nulls
    // g_settlingView, so the call then does nothing.
    if (g_settlingView != nullptr) g_settlingView->SettleEndedTasks();
  });
}

// The task list as the instance's tick and settling see it; nothing while there is none.
std::optional<TaskListState> TaskListStateOf(ITaskListPane* list) {
  // No list pane means no state at all; callers decide what that means: Tick gets nullopt, and
  // settling falls back to a default TaskListState.
  if (list == nullptr) return std::nullopt;
  return TaskListState{list->GetListView(), list->GetMode()};
}

}  // namespace

// The members are built in declaration order, so m_tree (wrapping this control) and m_remoteSites
// exist before m_siteTree takes references to them. The restore and tick lambdas capture the
// instance by reference, so the instance must outlive the view. The timer posts its events to this
// window with id TIMER_REFRESH.
CSiteTreeView::CSiteTreeView(wxWindow* parent, CInstance& instance, SiteTreeViewLinks links)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE | wxBORDER_SIMPLE),
      CCommandTarget("CSiteTreeView"),
      m_instance(instance),
      m_links(std::move(links)),
      m_tree(*this),
      m_siteTree(m_tree, *this,
                 SiteTreeParts{instance.GetDownloadManager(), instance.GetUploadManager(), m_remoteSites,
                               CLockedLanSiteList::Instance(), [&instance] { instance.RestoreTasks(); },
                               [&instance](ITaskListPane* list) { return instance.Tick(TaskListStateOf(list)); }}),
      m_timer(this, TIMER_REFRESH) {
  // The add-site command gets a handler only when a dialog link is given; without one, ID_SITE_ADD
  // is not handled here.
  if (m_links.run_add_site_dialog) {
    OnCommand(ID_SITE_ADD, [this] {
      // A cancelled dialog returns nullopt, and then no site is added.
      if (std::optional<AddedSite> site = m_links.run_add_site_dialog()) {
        m_siteTree.OnAddRemoteSite(site->address, site->port, site->user, site->password);
      }
    });
  }
  OnCommand(ID_SITE_DOWNLOAD_DIR, [this] { m_siteTree.OnDownloadDirectory(Selected()); });
  OnCommand(ID_SITE_DOWNLOAD_FILE, [this] { m_siteTree.OnDownloadFile(Selected()); });
  // The chosen path is passed on unchecked; as the tests show, an empty path (nothing chosen)
  // makes no upload task.
  OnCommand(ID_SITE_UPLOAD_FILE, [this] { m_siteTree.OnUploadFile(Selected(), ChooseOpenFile()); });
  OnCommand(ID_SITE_UPLOAD_DIR,
            [this] { m_siteTree.OnUploadDirectory(Selected(), BrowseForFolder(this, u"选择一个想要上传的目录")); });
  OnCommand(ID_SITE_REFRESH_DIR, [this] { m_siteTree.OnRefreshDirectory(Selected()); });
  OnCommand(ID_SITE_DELETE, [this] { m_siteTree.OnDeleteSite(Selected()); });
  // The properties command is routed to a handler that does nothing.
  OnCommand(ID_SITE_PROPERTIES, [] {});
  OnCommand(ID_SITE_REFRESH_SITES, [this] { m_siteTree.OnRefreshSites(Selected()); });
  OnUpdateCommandUI(ID_SITE_REFRESH_SITES, nullptr);

  Bind(wxEVT_TREE_ITEM_ACTIVATED, &CSiteTreeView::OnActivated, this);
  Bind(wxEVT_TREE_SEL_CHANGED, &CSiteTreeView::OnSelChanged, this);
  Bind(wxEVT_TREE_ITEM_EXPANDED, &CSiteTreeView::OnItemExpanded, this);
  Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, &CSiteTreeView::OnRightClick, this);
  Bind(wxEVT_TIMER, &CSiteTreeView::OnTimer, this, TIMER_REFRESH);
  // Every command of the context menu's table has its enable state set by OnPopupUpdate; ids are
  // turned into wx ids the same way the menu loader does.
  for (const SiteMenuCommand& item : kSiteMenuCommands) {
    Bind(wxEVT_UPDATE_UI, &CSiteTreeView::OnPopupUpdate, this, ToWxCommandId(item.command));
  }
}

CSiteTreeView::~CSiteTreeView() {
  // Browses are cancelled first. The gate is then closed under its mutex, so a worker that is
  // checking the gate finishes its check before the close; after this, no completion is posted,
  // and none already posted runs.
  m_siteTree.CancelBrowses();
  {
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    m_gate->open = false;
  }
  m_timer.Stop();
  // Only the view that registered the end listener takes it down; any other view leaves the
  // registration alone.
  if (g_settlingView == this) {
    SetTaskWorkerEndListener(nullptr);
    g_settlingView = nullptr;
    // The pending flag is reset so that, once a later view registers, the first worker end queues
    // a call again.
    g_settlePending = false;
  }
}

void CSiteTreeView::OnInitialUpdate() {
  // A root of 0 means the tree was never built. A second call skips building and only restarts the
  // timer.
  if (m_siteTree.GetRoot() == 0) {
    auto* images = new CIconImageList;
    images->AddIcons(kSiteTreeIcons, static_cast<int>(std::size(kSiteTreeIcons)));
    // AssignImageList hands the list's ownership to the tree control, which deletes it; the raw
    // new is therefore not freed here.
    AssignImageList(images);
    m_siteTree.OnInitialUpdate();
    // Only the first view to initialize becomes the settler; the listener is a plain function, so
    // there is only ever one such view.
    if (g_settlingView == nullptr) {
      g_settlingView = this;
      SetTaskWorkerEndListener(&QueueSettleEndedTasks);
    }
  }
  m_timer.Start(kRefreshIntervalMs);
}

void CSiteTreeView::SettleEndedTasks() {
  // With no task list pane, the tasks are still settled, with a default TaskListState.
  m_instance.SettleEndedTasks(TaskListStateOf(GetTaskList()).value_or(TaskListState{}));
}

ITaskListPane* CSiteTreeView::GetTaskList() { return m_links.task_list ? m_links.task_list() : nullptr; }

void CSiteTreeView::SetStatusText(const CString& text) {
  if (m_links.set_status_text) m_links.set_status_text(text);
}

void CSiteTreeView::BeginBusy() { wxBeginBusyCursor(); }
void CSiteTreeView::EndBusy() { wxEndBusyCursor(); }

// The gate is captured as a shared_ptr, so it outlives the view. The work runs without the lock;
// the check and the post happen under it, so the destructor cannot close the gate between them.
// The posted lambda checks again on the UI thread, since the view may close after posting and
// before the call runs.
void CSiteTreeView::RunInBackground(std::function<void()> work, std::function<void()> done) {
  std::thread([work = std::move(work), done = std::move(done), gate = m_gate] {
    work();
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (!gate->open || wxTheApp == nullptr) return;
    wxTheApp->CallAfter([done, gate] {
      if (gate->open) done();
    });
  }).detach();
}

// The question's default button is No, so pressing Enter declines.
bool CSiteTreeView::AskYesNo(const CString& question) { return ::AskYesNo(question, DefaultButton::No); }

ITreeView::Handle CSiteTreeView::Selected() const {
  const wxTreeItemId item = GetSelection();
  // 0 stands for no selection, so every command handler gets 0 when nothing is selected.
  return item.IsOk() ? WxTreeView::ToHandle(item) : 0;
}

void CSiteTreeView::OnActivated(wxTreeEvent& event) {
  // Activation of an invalid item is passed on without reaching the site tree.
  if (event.GetItem().IsOk()) m_siteTree.OnDblClk(WxTreeView::ToHandle(event.GetItem()));
  // The tree then opens or closes the item as it does for every double-click.
  event.Skip();
}

void CSiteTreeView::OnSelChanged(wxTreeEvent& event) {
  if (event.GetItem().IsOk()) m_siteTree.OnSelChanged(WxTreeView::ToHandle(event.GetItem()));
  event.Skip();
}

void CSiteTreeView::OnItemExpanded(wxTreeEvent& event) {
  if (event.GetItem().IsOk()) m_siteTree.OnItemExpanded(WxTreeView::ToHandle(event.GetItem()));
  event.Skip();
}

void CSiteTreeView::OnRightClick(wxTreeEvent& event) {
  const wxTreeItemId item = event.GetItem();
  wxRect rect;
  // The rect is that of the item's text only. An item with no rect gets no menu, and the menu
  // opens at the text's top-left corner, not at the mouse.
  if (!item.IsOk() || !GetBoundingRect(item, rect, true)) return;
  // Commands act on Selected(), so the clicked item is selected first; otherwise a command would
  // act on the item that was selected before.
  if (GetSelection() != item) SelectItem(item);
  const std::optional<uint8_t> mask = SiteMenuMask(GetTreeItemValue(*this, item));
  // Items with no mask, such as the remote sites root or the empty placeholders in the tests, get
  // no menu.
  if (!mask) return;
  const std::unique_ptr<wxMenu> menu(LoadPopupMenu(kSiteMenuResource, 0));
  // The mask is set before UpdateUI so that OnPopupUpdate sees it. PopupMenu returns only once the
  // menu has closed, and the reset then sends later update events back to the normal handling.
  m_popupMask = mask;
  // A popup menu is not sent UI updates of its own before it shows: the states are asked for here.
  menu->UpdateUI(GetEventHandler());
  PopupMenu(menu.get(), rect.GetTopLeft());
  m_popupMask.reset();
}

void CSiteTreeView::OnPopupUpdate(wxUpdateUIEvent& event) {
  if (!m_popupMask) {
    event.Skip();
    return;
  }
  const int id = FromWxCommandId(event.GetId());
  for (const SiteMenuCommand& command : kSiteMenuCommands) {
    // Each table entry matching the id enables the item when its bit is set. For example, with a
    // mask of 0x6C, bit 2 gives 0x6C & 4 = 4, so the item is enabled; bit 0 gives 0, so it is
    // disabled.
    if (command.command == id) event.Enable((*m_popupMask & (1u << command.mask_bit)) != 0);
  }
}

void CSiteTreeView::OnTimer(wxTimerEvent& event) {
  // The site tree returns false for timers it does not own; those events are skipped on to the
  // next handler.
  if (!m_siteTree.OnTimer(event.GetId())) event.Skip();
}
