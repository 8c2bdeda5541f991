/*
 * Keeps, per command target, maps of command and update handlers by id. The router asks the
 * targets in order tree, active pane, frame, application. The first target with a command handler
 * is the one that runs a command. The first target with an update handler sets its enabled and
 * check state.
 */
#include "app/main/CommandRouter.h"

#include <algorithm>

bool CCommandTarget::RunCommand(int id) {
  const auto it = m_commands.find(id);
  if (it == m_commands.end()) return false;
  it->second();
  return true;
}

bool CCommandTarget::RunUpdateHandler(CCmdUI& ui) {
  const auto it = m_updates.find(ui.m_nID);
  if (it == m_updates.end()) return false;
  it->second(ui);
  return true;
}

// Ids from both maps, each once and sorted; an id with only an update handler is included.
std::vector<int> CCommandTarget::GetHandledIds() const {
  std::vector<int> ids;
  for (const auto& entry : m_commands) ids.push_back(entry.first);
  for (const auto& entry : m_updates) {
    if (m_commands.count(entry.first) == 0) ids.push_back(entry.first);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void CCommandTarget::OnCommand(int id, std::function<void()> handler) {
  // A null handler is stored as a no-op, so the id still counts as handled and RunCommand never
  // calls an empty function.
  m_commands[id] = handler ? std::move(handler) : [] {};
}

void CCommandTarget::OnUpdateCommandUI(int id, std::function<void(CCmdUI&)> handler) {
  m_updates[id] = handler ? std::move(handler) : [](CCmdUI&) {};
}

std::vector<CCommandTarget*> CCommandRouter::GetRoute() const {
  std::vector<CCommandTarget*> route;
  // Duplicates are dropped, so an active pane that is the site tree appears once. A null active
  // pane gives the route tree, frame, app.
  for (CCommandTarget* target : {m_tree, m_active, m_frame, m_app}) {
    if (target != nullptr && std::find(route.begin(), route.end(), target) == route.end()) {
      route.push_back(target);
    }
  }
  return route;
}

CCommandRouter::State CCommandRouter::QueryState(int id) const {
  State state;
  const std::vector<CCommandTarget*> route = GetRoute();
  // The command handler and the update handler are searched separately and may belong to different
  // targets.
  for (CCommandTarget* target : route) {
    if (target->HasCommandHandler(id)) {
      state.handler = target;
      break;
    }
  }
  CCmdUI ui(id);
  for (CCommandTarget* target : route) {
    if (target->RunUpdateHandler(ui)) break;
  }
  // An update handler that never calls Enable leaves enabled to follow the handler search. For
  // example, the frame's null update handler for ID_TOOLS_OPTIONS becomes a no-op, so options is
  // enabled because the frame has its command handler.
  state.enabled = ui.m_enableChanged ? ui.m_enabled : state.handler != nullptr;
  state.check = ui.m_check;
  return state;
}

CCommandTarget* CCommandRouter::Execute(int id) {
  const State state = QueryState(id);
  // Disabled by an update handler, or unhandled, the command runs nothing and null is returned.
  if (!state.enabled || state.handler == nullptr) return nullptr;
  state.handler->RunCommand(id);
  return state.handler;
}
