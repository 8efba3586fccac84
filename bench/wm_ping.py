#!/usr/bin/env python3
# wm_ping.py WINDOW [INTERVAL_MS] [P99_LIMIT_MS] [MAX_LIMIT_MS]
# Pings an X window as a window manager does (_NET_WM_PING in a
# WM_PROTOCOLS client message) every INTERVAL_MS (50) and times each reply,
# which the toolkit sends back to the root window. Runs until SIGTERM or
# SIGINT, waits a moment for the replies still due, then prints count,
# median, p99 and max reply time in ms and exits 1 when p99 > P99_LIMIT_MS
# (20), any reply took longer than MAX_LIMIT_MS (100), a ping went
# unanswered or none was answered. Each ping's send time (s since the first)
# and reply time (ms) are written to $WM_PING_SAMPLES when that is set,
# followed, for each thread id listed in $WM_PING_WATCH (comma-separated),
# by the ms that thread ran and the ms it waited for a CPU while the ping
# was out (from /proc/TID/schedstat): a slow reply with a busy thread is
# work on it, one with a long wait is a starved CPU, one with neither is a
# thread blocked. Needs python3-xlib.
import os, select, signal, sys, time
from Xlib import X, display, protocol

window_id = int(sys.argv[1], 0)
interval = (float(sys.argv[2]) if len(sys.argv) > 2 else 50.0) / 1000.0
p99_limit = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
max_limit = float(sys.argv[4]) if len(sys.argv) > 4 else 100.0

d = display.Display()
root = d.screen().root
# Qt sends its reply to the root with StructureNotify|SubstructureRedirect
# (other toolkits with SubstructureNotify); the window manager holds the
# redirect, the notify masks are open to anyone.
root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
window = d.create_resource_object("window", window_id)
WM_PROTOCOLS = d.intern_atom("WM_PROTOCOLS")
NET_WM_PING = d.intern_atom("_NET_WM_PING")
d.sync()

stopping = False
def stop(*_):
    global stopping
    stopping = True
signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)

# The timestamp field carries a sequence number of our own, far from real
# server times, so that the window manager's own pings are told apart.
BASE = 0x40000000
watched = [t for t in os.environ.get("WM_PING_WATCH", "").split(",") if t]

def schedstat():
    counts = []
    for tid in watched:
        try:
            with open(f"/proc/{tid}/schedstat") as f:
                run, wait = f.read().split()[:2]
            counts += [int(run), int(wait)]
        except (OSError, ValueError):
            counts += [0, 0]
    return counts

sent = {}      # sequence -> (send time, schedstat counts)
replies = []   # reply times in ms
timeline = []  # (send time, reply time, ms each watched thread ran and waited)
first = time.monotonic()
sequence = 0

def send():
    global sequence
    sequence += 1
    stamp = BASE + sequence
    event = protocol.event.ClientMessage(
        window=window, client_type=WM_PROTOCOLS,
        data=(32, [NET_WM_PING, stamp, window_id, 0, 0]))
    sent[stamp] = (time.monotonic(), schedstat())
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()

def drain():
    while d.pending_events():
        e = d.next_event()
        if e.type != X.ClientMessage or e.client_type != WM_PROTOCOLS:
            continue
        fmt, data = e.data
        if data[0] != NET_WM_PING:
            continue
        out = sent.pop(data[1], None)
        if out is not None:
            start, before = out
            replies.append((time.monotonic() - start) * 1000.0)
            spent = [(b - a) / 1e6 for a, b in zip(before, schedstat())]
            timeline.append((start - first, replies[-1], spent))

fd = d.fileno()
next_send = time.monotonic()
while not stopping:
    now = time.monotonic()
    if now >= next_send:
        send()
        next_send += interval
        if next_send < now:  # a stall of ours: keep the pace, skip no gap
            next_send = now + interval
    try:
        select.select([fd], [], [], max(0.0, next_send - time.monotonic()))
    except InterruptedError:
        pass
    drain()

# The replies still due get as long as the worst allowed.
deadline = time.monotonic() + max(1.0, 2 * max_limit / 1000.0)
while sent and time.monotonic() < deadline:
    select.select([fd], [], [], 0.05)
    drain()
unanswered = len(sent)

samples_file = os.environ.get("WM_PING_SAMPLES")
if samples_file:
    with open(samples_file, "w") as f:
        f.write(f"# first ping at monotonic {first:.6f}\n")
        f.writelines(f"{t:.3f} {r:.3f}" + "".join(f" {x:.1f}" for x in spent) + "\n"
                     for t, r, spent in timeline)

def percentile(values, p):
    ordered = sorted(values)
    rank = max(0, min(len(ordered) - 1, int(-(-p * len(ordered) // 100)) - 1))  # nearest rank
    return ordered[rank]

if not replies:
    print(f"pings sent: {sequence}, replies: 0")
    sys.exit(1)
median = percentile(replies, 50)
p99 = percentile(replies, 99)
worst = max(replies)
over = sum(1 for r in replies if r > max_limit)
print(f"pings sent: {sequence}, replies: {len(replies)}, unanswered: {unanswered}")
print(f"reply time ms: median {median:.2f}, p99 {p99:.2f}, max {worst:.2f}"
      f" (replies over {max_limit:g} ms: {over})")
failed = p99 > p99_limit or worst > max_limit or unanswered > 0
print(f"goals (p99 <= {p99_limit:g} ms, max <= {max_limit:g} ms, every ping answered): "
      + ("missed" if failed else "met"))
sys.exit(1 if failed else 0)
