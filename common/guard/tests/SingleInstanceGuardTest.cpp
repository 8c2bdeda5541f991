/*
 * Checks CSingleInstanceGuard across processes. Each test points the lock directory at a fresh
 * temporary one, builds guards in forked children and reads their already_running through the exit
 * status. The tests cover the lock file's mode, release on destruction, a program started by the
 * holder not keeping the lock, and unusable lock paths producing a guard that holds nothing and
 * reports no other instance.
 */
#include "common/guard/SingleInstanceGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::TempDir;

class SingleInstanceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { SetInstanceLockDirectoryForTesting(dir_.path()); }
  // An empty path undoes the override, so later tests use the normal directory.
  void TearDown() override { SetInstanceLockDirectoryForTesting(std::string()); }

  // already_running of a guard built in a child process: 1 or 0, or -1 when the child failed.
  static int AlreadyRunningInChild(const char16_t* name) {
    const pid_t child = fork();
    if (child == 0) {
      CSingleInstanceGuard guard(name);
      // _exit ends the child without running the test framework's teardown or destructors copied
      // from the parent; the guard's answer travels as the exit code.
      _exit(guard.already_running ? 1 : 0);
    }
    int status = 0;
    // A failed fork, a failed wait or a child killed by a signal all read as -1, which no
    // expectation accepts.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  TempDir dir_;
};

TEST_F(SingleInstanceGuardTest, SecondProcessSeesTheFirstUntilItLetsGo) {
  auto first = std::make_unique<CSingleInstanceGuard>(u"Zelvano");
  EXPECT_FALSE(first->already_running);
  EXPECT_TRUE(first->mutex.IsHeld());
  struct stat info {};
  ASSERT_EQ(stat(dir_.Join("Zelvano.lock").c_str(), &info), 0);
  // Only the owning user may read or write the lock file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(AlreadyRunningInChild(u"Zelvano"), 1);
  EXPECT_EQ(AlreadyRunningInChild(u"Other"), 0);
  first.reset();
  EXPECT_EQ(AlreadyRunningInChild(u"Zelvano"), 0);
}

TEST_F(SingleInstanceGuardTest, ProgramStartedByTheHolderDoesNotKeepTheLock) {
  auto guard = std::make_unique<CSingleInstanceGuard>(u"Zelvano");
  ASSERT_TRUE(guard->mutex.IsHeld());

  // The child's end of the pipe closes when exec succeeds.
  int exec_done[2];
  // O_CLOEXEC closes the child's copy of the write end at exec; once the parent closes its own
  // copy, read returns 0 as soon as the child has exec'd or exited.
  ASSERT_EQ(pipe2(exec_done, O_CLOEXEC), 0);
  const pid_t sleeper = fork();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(exec_done[1]);
  char byte;
  EXPECT_EQ(read(exec_done[0], &byte, 1), 0);
  close(exec_done[0]);

  guard.reset();
  // Had sleep inherited the lock, it would still be held after the guard is gone, and this child
  // would report 1.
  EXPECT_EQ(AlreadyRunningInChild(u"Zelvano"), 0) << "the started program inherited the lock";
  // Kill and reap the sleeper so no process outlives the test.
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
}

TEST_F(SingleInstanceGuardTest, UnusableLockFileCountsAsNotRunning) {
  zelvano::testing::WriteHostFile(dir_.Join("target"), "");
  // The lock file's name is made a symbolic link to an ordinary file.
  ASSERT_EQ(symlink(dir_.Join("target").c_str(), dir_.Join("Linked.lock").c_str()), 0);
  CSingleInstanceGuard linked(u"Linked");
  EXPECT_FALSE(linked.already_running);
  EXPECT_FALSE(linked.mutex.IsHeld()) << "the lock followed a symbolic link";

  // A name that climbs out of the lock directory must not be used as a path.
  CSingleInstanceGuard escaping(u"../Zelvano");
  EXPECT_FALSE(escaping.already_running);
  EXPECT_FALSE(escaping.mutex.IsHeld());

  SetInstanceLockDirectoryForTesting(dir_.Join("missing"));
  CSingleInstanceGuard nowhere(u"Zelvano");
  EXPECT_FALSE(nowhere.already_running);
  EXPECT_FALSE(nowhere.mutex.IsHeld());
}

}  // namespace
