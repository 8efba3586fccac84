// The program started again as a helper process of a run (the speech
// worker): main() hands such a call over before anything else.
#pragma once

namespace talvorin {

// Whether `argv` is a helper process's call.
bool IsHelperProcessCall(int argc, char** argv);
// Does the helper's work; its exit status.
int RunHelperProcess(int argc, char** argv);

}  // namespace talvorin
