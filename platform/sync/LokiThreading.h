#pragma once

// Include this header, never a Loki header directly, wherever Loki is used.
//
// Loki's packaged Threads.h does not compile in its multi-threaded form (its pthread AtomicAssign returns
// a value from a void function), and its single-threaded default would leave SingletonHolder creation
// and the small-object allocator behind Functor unsynchronised. So Threads.h is taken in its
// single-threaded form and ZelvanoClassLevelLockable, a class-level lock on std::mutex, becomes the
// default threading policy of every Loki template declared after it.

#include <atomic>
#include <mutex>

#pragma push_macro("LOKI_CLASS_LEVEL_THREADING")
#pragma push_macro("LOKI_OBJECT_LEVEL_THREADING")
#undef LOKI_CLASS_LEVEL_THREADING
#undef LOKI_OBJECT_LEVEL_THREADING
#include <loki/Threads.h>
#pragma pop_macro("LOKI_OBJECT_LEVEL_THREADING")
#pragma pop_macro("LOKI_CLASS_LEVEL_THREADING")

// One lock per Host type, shared by all its objects. MutexPolicy is ignored: Loki's own Mutex is empty
// in the single-threaded form.
template <class Host, class MutexPolicy = ::Loki::Mutex>
class ZelvanoClassLevelLockable {
 public:
  class Lock {
   public:
    Lock() { mutex_.lock(); }
    explicit Lock(const ZelvanoClassLevelLockable&) : Lock() {}
    explicit Lock(const ZelvanoClassLevelLockable*) : Lock() {}
    ~Lock() { mutex_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
  };

  // SingletonHolder keeps its instance pointer in this type and reads it before taking the lock.
  typedef std::atomic<Host> VolatileType;

 private:
  // Constant-initialised, so usable during static construction.
  static inline std::mutex mutex_;
};

#undef LOKI_DEFAULT_THREADING
#undef LOKI_DEFAULT_THREADING_NO_OBJ_LEVEL
#define LOKI_DEFAULT_THREADING ::ZelvanoClassLevelLockable
#define LOKI_DEFAULT_THREADING_NO_OBJ_LEVEL ::ZelvanoClassLevelLockable

#include <loki/Functor.h>
#include <loki/Singleton.h>
#include <loki/SmallObj.h>
