#!/usr/bin/env python3
"""Checks the job files of docs/scale-out.md and runs their commands.

    check_job_files.py DOCS_DIR

talvorin-job.yaml (a Kubernetes Indexed Job) is parsed and its container's
command run by /bin/sh for every completion index; talvorin-array.sbatch
(a Slurm job array) is run by bash for every task of its array. A stand-in
`talvorin` on PATH records its arguments: the indexes together must run
the shards 1/N .. N/N exactly once, N being the number of completions (of
array tasks), each with --update, the same --out and --base, and a report
of its own. Exit status 77 (skipped) without the yaml module (Debian
python3-yaml)."""

import os
import re
import subprocess
import sys
import tempfile

try:
    import yaml
except ImportError:
    print("SKIP: no yaml module for python3 (Debian package python3-yaml)")
    sys.exit(77)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


RECORDER = """#!/bin/sh
# Records one run's arguments, one a line, in a file of its own.
n=0
while [ -e "$TALVORIN_RECORDS/run-$n" ]; do n=$((n + 1)); done
printf '%s\\n' "$@" > "$TALVORIN_RECORDS/run-$n"
"""


def run_recorded(argv, env_for_index, indexes, stubs=()):
    """Runs argv once per index with a recording `talvorin` (and `stubs`,
    names of commands that do nothing) first on PATH; returns for each
    index its exit status and the recorded runs' arguments."""
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        bin_dir = os.path.join(tmp, "bin")
        os.mkdir(bin_dir)
        for name, text in [("talvorin", RECORDER)] + [(s, "#!/bin/sh\n") for s in stubs]:
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        for index in indexes:
            records = os.path.join(tmp, "records-%s" % index)
            os.mkdir(records)
            env = {"PATH": bin_dir + ":/usr/bin:/bin", "TALVORIN_RECORDS": records,
                   "HOME": tmp}
            env.update(env_for_index(index, tmp))
            status = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=60).returncode
            runs = []
            for name in sorted(os.listdir(records)):
                with open(os.path.join(records, name)) as f:
                    runs.append(f.read().splitlines())
            results.append((status, runs))
    return results


def option(args, name):
    """The value of option `name` in `args`, or None."""
    return args[args.index(name) + 1] if name in args and args.index(name) + 1 < len(args) else None


def check_shards(what, runs_per_index, n):
    """Every index ran talvorin convert once; together shards 1/n..n/n once each."""
    shards, reports, outs, bases = [], set(), set(), set()
    for index, (status, runs) in runs_per_index:
        if not check(status == 0, "%s: index %s exited with %s" % (what, index, status)):
            continue
        if not check(len(runs) == 1, "%s: index %s ran talvorin %d times" % (what, index, len(runs))):
            continue
        args = runs[0]
        check(args[:1] == ["convert"], "%s: index %s does not run talvorin convert" % (what, index))
        check("--update" in args, "%s: index %s has no --update" % (what, index))
        shards.append(option(args, "--shard"))
        reports.add(option(args, "--report"))
        outs.add(option(args, "--out"))
        bases.add(option(args, "--base"))
    expected = ["%d/%d" % (k, n) for k in range(1, n + 1)]
    check(sorted(shards, key=lambda s: int(s.split("/")[0]) if s else 0) == expected,
          "%s: the shards run are %s, not %s" % (what, shards, expected))
    check(None not in reports and len(reports) == n,
          "%s: the %d shards do not each have a report of their own: %s" % (what, n, reports))
    check(len(outs) == 1 and None not in outs, "%s: the shards differ in --out: %s" % (what, outs))
    check(len(bases) == 1 and None not in bases, "%s: the shards differ in --base: %s" % (what, bases))
    return outs, bases


def check_kubernetes(path):
    with open(path) as f:
        job = yaml.safe_load(f)
    check(job.get("apiVersion") == "batch/v1", "job: apiVersion is not batch/v1")
    check(job.get("kind") == "Job", "job: kind is not Job")
    job_body = job.get("spec", {})
    check(job_body.get("completionMode") == "Indexed", "job: completionMode is not Indexed")
    n = job_body.get("completions")
    if not check(isinstance(n, int) and n >= 1, "job: completions is not a number >= 1"):
        return
    parallelism = job_body.get("parallelism", 1)
    check(isinstance(parallelism, int) and 1 <= parallelism <= n,
          "job: parallelism %r is not 1..completions (%d)" % (parallelism, n))
    pod = job_body.get("template", {}).get("spec", {})
    check(pod.get("restartPolicy") in ("Never", "OnFailure"), "job: restartPolicy is not Never/OnFailure")
    containers = pod.get("containers", [])
    if not check(len(containers) == 1, "job: not one container"):
        return
    container = containers[0]
    check(bool(container.get("image")), "job: no image")
    argv = list(container.get("command", [])) + list(container.get("args", []))
    if not check(len(argv) == 3 and argv[0] in ("/bin/sh", "sh") and argv[1] == "-c",
                 "job: the command is not /bin/sh -c SCRIPT"):
        return
    script = argv[2]
    found = re.findall(r"--shard \$\(\(JOB_COMPLETION_INDEX\+1\)\)/(\d+)\b", script)
    check(found == [str(n)],
          "job: the command does not run --shard $((JOB_COMPLETION_INDEX+1))/%d once" % n)
    # The shared volume: a claim, mounted where --out and --base point.
    claims = {v["name"] for v in pod.get("volumes", []) if "persistentVolumeClaim" in v}
    mounts = [m["mountPath"].rstrip("/") + "/" for m in container.get("volumeMounts", [])
              if m.get("name") in claims]
    check(len(mounts) == 1, "job: no persistentVolumeClaim mounted")
    # mkdir is stubbed: the script's folders are not made on this machine.
    runs = run_recorded(["/bin/sh", "-c", script],
                        lambda index, tmp: {"JOB_COMPLETION_INDEX": str(index)},
                        range(n), stubs=("mkdir",))
    outs, bases = check_shards("job", list(zip(range(n), runs)), n)
    for folder in outs | bases:
        check(folder is not None and any(folder.startswith(m) for m in mounts),
              "job: %s is not on the shared volume" % folder)


def check_slurm(path):
    with open(path) as f:
        text = f.read()
    array = re.findall(r"^#SBATCH --array=1-(\d+)\s*$", text, re.M)
    shards = re.findall(r"^N=(\d+)\s*$", text, re.M)
    if not check(len(array) == 1 and len(shards) == 1,
                 "slurm: no single '#SBATCH --array=1-N' and 'N=' line"):
        return
    n = int(shards[0])
    check(int(array[0]) == n, "slurm: --array=1-%s but N=%d" % (array[0], n))

    def env(index, tmp):
        return {"SLURM_ARRAY_TASK_ID": str(index), "SLURM_CPUS_PER_TASK": "2",
                "TALVORIN_SHARE": os.path.join(tmp, "share")}
    runs = run_recorded(["/bin/bash", path], env, range(1, n + 1))
    check_shards("slurm", list(zip(range(1, n + 1), runs)), n)
    # A task beyond N converts nothing and fails.
    (status, recorded), = run_recorded(["/bin/bash", path], env, [n + 1])
    check(status != 0 and not recorded, "slurm: task %d of %d shards ran" % (n + 1, n))


def main():
    docs = sys.argv[1]
    check_kubernetes(os.path.join(docs, "talvorin-job.yaml"))
    check_slurm(os.path.join(docs, "talvorin-array.sbatch"))
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("PASS: the Kubernetes Job and the Slurm array each run every shard once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
