#!/usr/bin/env python3
# progress_accuracy.py [WORDS] [VOICE]
# How well `talvorin convert --events -` tells its progress: on a one-slide
# presentation of WORDS words (default 3000), at every moment from 10 % to
# 90 % of the file's time (a 50 ms grid, each moment taking the last
# progress event), how far done/total is from the share of the time that has
# passed (goal: at most 0.15), and how far the time left told at 25 % of the
# run is from the time that was really left (goal: within 30 %).
# Needs a build in build/ (./scripts/build.sh).
import json, os, subprocess, sys, tempfile, time

words = int(sys.argv[1]) if len(sys.argv) > 1 else 3000
voice = sys.argv[2] if len(sys.argv) > 2 else "0"
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = os.path.join(root, "build", "bin", "talvorin")
with tempfile.TemporaryDirectory() as tmp:
    deck = os.path.join(tmp, "deck.pptx")
    # About six characters a word, with its space.
    subprocess.run([sys.executable, os.path.join(root, "bench", "make_text_deck.py"), deck, "1",
                    str(words * 6)], check=True)
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    start = time.monotonic()
    run = subprocess.Popen([binary, "convert", "--quiet", "--voice", voice, "--events", "-",
                            "--out", out, deck], stdout=subprocess.PIPE, text=True)
    events = []
    for line in run.stdout:
        events.append((time.monotonic() - start, json.loads(line)))
    run.wait()
    end = time.monotonic() - start

started = next(t for t, e in events if e["event"] == "file_started")
finished = next(t for t, e in events if e["event"] == "file_finished")
progress = [(t, e) for t, e in events if e["event"] == "progress"]
span = finished - started
worst = 0.0
worst_at = None
moment = started + 0.1 * span
while moment <= started + 0.9 * span:
    told = [e for t, e in progress if t <= moment]
    share_done = told[-1]["done"] / told[-1]["total"] if told else 0.0
    share_time = (moment - started) / span
    if abs(share_done - share_time) > worst:
        worst, worst_at = abs(share_done - share_time), share_time
    moment += 0.05
quarter = start_of_run = 0.0
quarter = 0.25 * end
told = [(t, e) for t, e in progress if t <= quarter and e["seconds_left"] is not None]
print(f"{words} words, voice {voice}: file {span:.1f} s of a {end:.1f} s run, "
      f"{len(progress)} progress events")
print(f"largest gap between done/total and the share of time, 10-90 %: {worst:.3f} "
      f"(at {100 * (worst_at or 0):.0f} % of the time; goal <= 0.15)")
if told:
    t, e = told[-1]
    really = end - t
    print(f"time left told at {t:.1f} s (25 % of the run): {e['seconds_left']:.1f} s, "
          f"really {really:.1f} s: off by {100 * abs(e['seconds_left'] - really) / really:.0f} % "
          f"(goal <= 30 %)")
else:
    print("no time left told by 25 % of the run")
