#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // A send to a closed peer must fail, not end the test run.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
