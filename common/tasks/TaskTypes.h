#pragma once

// Task types: the numbers 402 and 403 are also the tree item data of remote directory and file items.
constexpr int TASK_UPLOAD_DIR = 201;
constexpr int TASK_UPLOAD_FILE = 202;
constexpr int TASK_DOWNLOAD_DIR = 402;
constexpr int TASK_DOWNLOAD_FILE = 403;

// Task states. No code sets the value 3.
constexpr int TASK_STATE_WAITING = 0;
constexpr int TASK_STATE_RUNNING = 1;
constexpr int TASK_STATE_PAUSED = 2;
constexpr int TASK_STATE_RESUME = 4;
constexpr int TASK_STATE_FAILED = 5;
constexpr int TASK_STATE_FINISHED = 6;
