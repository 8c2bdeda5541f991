/*
 * Builds the two pane factories that the main frame calls with a parent window. The site-tree
 * factory finds the frame as the top-level parent of that window and wires it to the tree: status
 * text, the add-site dialog, and a lookup of the task-list pane made only when it is needed. The
 * instance is captured by reference, so it must outlive the factories. Both factories run
 * OnInitialUpdate before handing the view back.
 */
#include "app/main/ProgramPanes.h"

#include <optional>

#include "app/dialogs/AddSiteDlg.h"
#include "app/sitetree/SiteTreeView.h"
#include "app/tasklist/TaskListView.h"

ProgramPanes CreateProgramPanes(CInstance& instance) {
  ProgramPanes panes;
  panes.site_tree = [&instance](wxWindow* parent) {
    // The frame is looked up once, when the pane is made, and the links capture that pointer.
    auto* frame = dynamic_cast<CMainFrame*>(wxGetTopLevelParent(parent));
    SiteTreeViewLinks links;
    // The list is made after the tree: the tree finds it when it needs it.
    links.task_list = [] { return GetTaskListPane(); };
    links.set_status_text = [frame](const CString& text) { frame->SetStatusText(text.GetString()); };
    links.run_add_site_dialog = [frame]() -> std::optional<AddedSite> {
      CAddSiteDlg dialog(frame);
      if (dialog.ShowModal() != wxID_OK) return std::nullopt;
      // The dialog's port field is cast to int for AddedSite.
      return AddedSite{dialog.m_address, static_cast<int>(dialog.m_port), dialog.m_userName, dialog.m_password};
    };
    auto* view = new CSiteTreeView(parent, instance, std::move(links));
    view->OnInitialUpdate();
    return CFramePane{view, view};
  };
  panes.task_list = [](wxWindow* parent) {
    auto* view = new CTaskListView(parent);
    view->OnInitialUpdate();
    return CFramePane{view, view};
  };
  return panes;
}
