#pragma once

#include "app/main/MainFrame.h"

class CInstance;

// The two panes of the program's main window: the site tree over the instance core, with the add-site
// dialog and the speed pane of its frame, and the task list. Each runs its initial update when made.
struct ProgramPanes {
  FramePaneFactory site_tree;
  FramePaneFactory task_list;
};
ProgramPanes CreateProgramPanes(CInstance& instance);
