// The main of every test executable. Code under test that speaks through a
// speech worker starts this very executable as the worker
// ("/proc/self/exe --speak-worker ..."), so it answers that call as
// `talvorin` does; any other call runs the tests.
#include <gtest/gtest.h>

#include "speech/speech_worker.h"
#include "support/test_paths.h"

int main(int argc, char** argv) {
  if (talvorin::IsSpeechWorkerCall(argc, argv)) return talvorin::RunSpeechWorker(argc, argv);
  talvorin::testing::KeepConversionsFromEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
