#!/usr/bin/env bash
# Builds the program and the tests whose runs work on several threads with
# ThreadSanitizer into build-tsan/ (clang, without the window) and runs them;
# any ThreadSanitizer report, from the test process or from any program it
# starts, fails the run. Arguments go to ctest.
#   TALVORIN_TSAN_CXX    the compiler (default clang++-14, else clang++)
#   TALVORIN_JOBS        parallel compile jobs (default 2)
#   TALVORIN_TEST_JOBS   tests run at once (default 2)
#
# The tests: the ones where a run goes on one thread while another starts,
# cancels, abandons or signals it.
#   test_run_events      a run on the session's thread, its events read and
#                        the run cancelled from the test's thread
#   test_child_lifetime  a run cancelled through the session; `talvorin
#                        convert` (one run or a batch of jobs) ended by
#                        signals and SIGKILL
#   test_termination     the termination thread taking the signals, the
#                        office child abandoned from the event pump, and
#                        `talvorin text`/`convert` ended by each signal
#   test_convert_faults  `talvorin convert` with two jobs, stopped by signals
#                        while its encoders run
# Left out: test_conversion_run, test_process_runner and test_speech_worker
# run, kill and abandon on the test's own thread (there is nothing for
# ThreadSanitizer to compare), and test_convert_command's runs are the ones
# above without the signals, at many times their cost. The window is not
# built: a run's events reach it through Qt's event queue, whose locks
# ThreadSanitizer cannot see in a Qt not compiled with it, so each event
# would be reported as a race. The one test of test_termination that
# starts the window is left out with it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${TALVORIN_JOBS:-2}"
cxx="${TALVORIN_TSAN_CXX:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++
tests=(test_run_events test_child_lifetime test_termination test_convert_faults)
# -O1 with line tables only, as in the sanitizer build: reports name file and
# line, and the build takes far less time than with full debug information.
CXX="$cxx" cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DTALVORIN_TSAN=ON \
  -DTALVORIN_BUILD_TESTS=ON -DTALVORIN_BUILD_GUI=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target talvorin "${tests[@]}"
echo "tsan: build done after $SECONDS s"

# Every process writes its reports to a file of its own in `reports`: the
# program's children (speech workers, jobs) may report where nobody reads
# their standard error, or end in a way their parent takes for a crash of
# the engine. Any file there fails the run.
reports="$root/build-tsan/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizer/tsan.supp:log_path=$reports/report${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
status=0
ctest --test-dir build-tsan --output-on-failure -j"${TALVORIN_TEST_JOBS:-2}" \
  -R "^($(IFS='|'; echo "${tests[*]}"))\\." \
  -E '^test_termination\.TerminationSignals\.TheWindowsThreadsHoldThemBackAndQuitEndsIt$' \
  "$@" || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "tsan: $report"
    cat "$report"
  done
  echo "tsan: FAILED: ThreadSanitizer reported (the reports are kept in $reports)" >&2
  exit 1
fi
exit "$status"
