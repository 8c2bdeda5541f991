#pragma once

#include <functional>
#include <set>

#include <wx/frame.h>
#include <wx/splitter.h>

#include "app/main/CommandRouter.h"

class CMainStatusBar;
class CTrueColorToolBar;

// One pane of the main window's splitter: its window and what it answers to.
struct CFramePane {
  wxWindow* window = nullptr;
  CCommandTarget* commands = nullptr;
};

// Creates a pane as a child of `parent` (the splitter) and runs its initial update; a pane without a
// window or without a command target fails the frame's creation.
using FramePaneFactory = std::function<CFramePane(wxWindow* parent)>;

// The program's only top-level window: the menu, the toolbar, the status bar and a splitter of two
// panes, the site tree on the left and the task list on the right. Every command of the menu, the
// toolbar, the keys and the context menus popped up by the frame goes through one router: the site
// tree first, then the active pane, then the frame, then the application; a command nobody on that
// route handles is disabled.
class CMainFrame : public wxFrame, public CCommandTarget {
 public:
  CMainFrame(CCommandTarget* app, FramePaneFactory site_tree, FramePaneFactory task_list);
  ~CMainFrame() override;

  // Creates the window: the menu and keys, the splitter with both panes (the site tree's first), then
  // the toolbar and the status bar. False when a part cannot be made; the window is then destroyed.
  bool LoadFrame();

  // Sets the speed pane's text and repaints it at once; a null text changes nothing.
  using wxFrame::SetStatusText;
  void SetStatusText(const char16_t* text);

  // What the frame's options command runs (the options sheet); nothing while none is set.
  void SetOptionsSheet(std::function<void()> run) { m_runOptionsSheet = std::move(run); }

  CCommandRouter& GetRouter() { return m_router; }
  CFramePane GetPane(int column) const { return column == 0 ? m_siteTree : m_taskList; }
  // Makes pane `column` the active one and gives it the focus.
  void ActivatePane(int column);
  // Makes the pane that holds `window` the active one, leaving the focus where it is; nothing when
  // `window` lies in neither pane.
  void ActivatePaneOf(wxWindow* window);
  // Every id the frame's route answers for: those of the menu, the toolbar, the keys and the panes'
  // handlers. Only these take part in the frame's command and update requests.
  bool IsRoutedCommand(int id) const { return m_routedIds.count(id) != 0; }

 private:
  int OnCreate();
  bool OnCreateClient();
  void SetUpAccelerators();
  void OnOptions();
  void ToggleBar(wxWindow* bar);
  void ActivateOtherPane();

  void OnRoutedCommand(wxCommandEvent& event);
  void OnRoutedUpdate(wxUpdateUIEvent& event);
  void OnChildFocus(wxChildFocusEvent& event);

  CCommandRouter m_router;
  FramePaneFactory m_siteTreeFactory;
  FramePaneFactory m_taskListFactory;
  CMainStatusBar* m_statusBar = nullptr;
  CTrueColorToolBar* m_toolBar = nullptr;
  wxSplitterWindow* m_splitter = nullptr;
  CFramePane m_siteTree;
  CFramePane m_taskList;
  std::set<int> m_routedIds;
  std::function<void()> m_runOptionsSheet;
};
