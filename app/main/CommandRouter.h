#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What an update handler makes of a command's menu item, tool or key.
class CCmdUI {
 public:
  explicit CCmdUI(int id) : m_nID(id) {}

  void Enable(bool on = true) {
    m_enabled = on;
    m_enableChanged = true;
  }
  // 0 unchecked, 1 checked.
  void SetCheck(int check) { m_check = check; }

  const int m_nID;
  bool m_enabled = true;
  bool m_enableChanged = false;
  std::optional<int> m_check;
};

// One window or the application as a receiver of commands: its command and update handlers by id.
// A handler that does nothing still makes its command enabled.
class CCommandTarget {
 public:
  explicit CCommandTarget(std::string name) : m_name(std::move(name)) {}
  virtual ~CCommandTarget() = default;
  CCommandTarget(const CCommandTarget&) = delete;
  CCommandTarget& operator=(const CCommandTarget&) = delete;

  const std::string& GetTargetName() const { return m_name; }
  bool HasCommandHandler(int id) const { return m_commands.count(id) != 0; }
  // Runs the command handler of `id`; false when there is none.
  bool RunCommand(int id);
  // Runs the update handler of ui.m_nID; false when there is none.
  bool RunUpdateHandler(CCmdUI& ui);
  // Every id this target has a command or update handler for.
  std::vector<int> GetHandledIds() const;

 protected:
  void OnCommand(int id, std::function<void()> handler);
  void OnUpdateCommandUI(int id, std::function<void(CCmdUI&)> handler);

 private:
  std::string m_name;
  std::map<int, std::function<void()>> m_commands;
  std::map<int, std::function<void(CCmdUI&)>> m_updates;
};

// The one route of every command and update request of the main window: the site tree first, then
// the active pane, then the frame, then the application. The first update handler on the route
// decides a command's state; when it does not set the enabled state (or there is none), the command
// is enabled exactly when some target on the route has a command handler for it. Menus, the toolbar,
// the accelerators and the context menus all ask here.
class CCommandRouter {
 public:
  struct State {
    bool enabled = false;
    std::optional<int> check;
    // The target that runs the command; null when nobody handles it.
    CCommandTarget* handler = nullptr;
  };

  CCommandRouter(CCommandTarget* frame, CCommandTarget* app) : m_frame(frame), m_app(app) {}

  // Pane (0, 0) of the splitter, offered every command first.
  void SetSiteTree(CCommandTarget* tree) { m_tree = tree; }
  // The pane that has or last had the focus; null: none yet, which routes as the site tree does.
  void SetActivePane(CCommandTarget* pane) { m_active = pane; }
  CCommandTarget* GetActivePane() const { return m_active; }

  // The targets in routing order, each once.
  std::vector<CCommandTarget*> GetRoute() const;
  State QueryState(int id) const;
  // Runs the command as a menu item, tool or key does: nothing happens while it is disabled. Gives the
  // target that ran it, or null.
  CCommandTarget* Execute(int id);

 private:
  CCommandTarget* m_frame;
  CCommandTarget* m_app;
  CCommandTarget* m_tree = nullptr;
  CCommandTarget* m_active = nullptr;
};
