/*
 * Routes both the helper-process test and its run straight to the speech worker's functions.
 */
#include "session/worker_entry.h"

#include "speech/speech_worker.h"

namespace talvorin {

bool IsHelperProcessCall(int argc, char** argv) { return IsSpeechWorkerCall(argc, argv); }

int RunHelperProcess(int argc, char** argv) { return RunSpeechWorker(argc, argv); }

}  // namespace talvorin
