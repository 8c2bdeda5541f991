/*
 * Keeps the single process-wide pane pointer; null until set.
 */
#include "app/tasklist/TaskListPane.h"

namespace {
ITaskListPane* g_task_list_pane = nullptr;
}

ITaskListPane* GetTaskListPane() { return g_task_list_pane; }

void SetTaskListPane(ITaskListPane* pane) { g_task_list_pane = pane; }
