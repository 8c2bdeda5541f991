#pragma once

// Who learns at once that a worker thread of a task has ended (its task may have finished): the
// owner of the task managers, which then settles the ended tasks (see the managers' SettleEndedTasks)
// instead of waiting for its next tick.
using TaskWorkerEndListener = void (*)();

// Sets the listener of the whole process; null (the default): nobody is told.
void SetTaskWorkerEndListener(TaskWorkerEndListener listener);
// Tells the listener, on the worker's own thread, once its pool slot counts as finished. Every task's
// pool calls it.
void NotifyTaskWorkerEnded();
