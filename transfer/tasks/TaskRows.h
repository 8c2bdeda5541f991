#pragma once

// The columns of the task lists (download and upload tasks). Column 0 has no text: it shows the
// row's image, TaskStateIcon of the task's state.
enum TaskListColumn {
  TASK_COL_NAME = 1,
  TASK_COL_SIZE = 2,
  TASK_COL_DONE = 3,
  TASK_COL_PERCENT = 4,
  TASK_COL_ELAPSED = 5,
  TASK_COL_REMAINING = 6,
  TASK_COL_SPEED = 7,
  TASK_COL_BLOCKS = 8,
  TASK_COL_RETRIES = 9,
  TASK_COL_SOURCE = 10,
  TASK_COL_COMMENT = 11,
  TASK_COL_COUNT = 12,
};

// The lists of serving and receiving connections share columns 1 to 8 with the task lists; then:
enum ConnectionListColumn {
  CONNECTION_COL_PEER = 9,
  CONNECTION_COL_USER = 10,
  CONNECTION_COL_THREADS = 11,
  CONNECTION_COL_COUNT = 12,
};
