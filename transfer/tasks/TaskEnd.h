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

// Writes the task document to its file now; false when it could not be written. The owner of the
// document sets it; an upload worker calls it (holding no lock) before the first page of a task that
// never sent one goes out, so that the record says so whatever happens to the process afterwards.
using TaskRecordSaver = bool (*)();

// Sets the saver of the whole process; null (the default): records reach the file at the next save.
void SetTaskRecordSaver(TaskRecordSaver saver);
// True when the saver wrote the document, or there is none.
bool SaveTaskRecordsNow();
