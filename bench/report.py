#!/usr/bin/env python3
"""Turns the benchmark results into comparison tables and plots.

report.py RAW-DIR OUT-DIR: reads sort.json, expand.json, process-N.json and shell.json
from RAW-DIR; writes report.md, the plots' data and, with gnuplot, the PNGs
to OUT-DIR."""
import json
import math
import os
import platform
import subprocess
import sys

raw, out = sys.argv[1], sys.argv[2]


def medians(path):
    """{(benchmark name, args...): run} for the median aggregates."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            continue
        parts = b["run_name"].split("/")
        runs[(parts[0],) + tuple(int(p) for p in parts[1:] if p.isdigit())] = b
    return data["context"], runs


lines = []
context, sort = medians(os.path.join(raw, "sort.json"))
cpu = platform.processor() or "x86_64"
try:
    with open("/proc/cpuinfo") as f:
        cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
except (OSError, StopIteration):
    pass
lines.append(f"Machine: {cpu}, {context['num_cpus']} CPUs, "
             f"{context['date'][:10]}; build type RelWithDebInfo (-O2, "
             f"assertions on, as the module is built).")
lines.append("")

# ---- sorting ----
kinds = ["random", "sorted", "reversed", "sorted+1%swaps", "ten keys"]
baseline = None
try:
    with open(os.path.join(raw, "baseline-revision")) as f:
        baseline = f.read().strip()
except OSError:
    pass
lines.append("### Sorting: ns per element (comparisons per element); ratios paired per iteration")
lines.append("")
if baseline:
    lines.append(f"“previous” is the module at {baseline}, the list before its last change, "
                 "loaded beside this one and run in the same rotation.")
    lines.append("")
lines.append("“calls alone” replays list_sort's calls of the comparator (the same arguments, "
             "in the same order) from an array and does nothing else: the floor of any "
             "list_sort that makes the same comparisons.")
lines.append("")
lines.append("| n | input | list_sort | previous | std::list::sort, fn ptr | std::list::sort, inlined "
             "| stable_sort + relink | ours ÷ previous | ours ÷ std::list (fn ptr) "
             "| previous ÷ std::list (fn ptr) | calls alone ÷ std::list (fn ptr) "
             "| ours ÷ std::list (inlined) | goal |")
lines.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
plot_sort = []
for n in (1000, 10000, 100000, 1000000):
    for k, kind in enumerate(kinds):
        b = sort.get(("BM_sort", n, k))
        if not b:
            continue
        cmp = b["cmp_per_elem"]
        r_fp, r_inl = b["ours_per_std_fp"], b["ours_per_std_inl"]
        goals = []
        if kind == "sorted":
            exact = abs(cmp - (2 - 2 / n)) < 1e-9
            ok = r_fp <= 1 / 3 and r_inl <= 1 / 3
            goals.append(f"≥3× faster: {'met' if ok else 'NOT met'}; "
                         f"cmp = 2 − 2/n: {'yes' if exact else 'NO'}")
        elif kind == "random":
            bound = 3 * math.log2(n)
            goals.append(f"cmp ≤ 3·log₂n = {bound:.1f}: {'met' if cmp <= bound else 'NOT met'}")
            if n == 1000:
                goals.append(f"÷ std::list ≤ 1.35: {'met' if r_fp <= 1.35 else 'NOT met'}")
        if "base_ns" in b:
            prev = f"{b['base_ns']:.1f} ({b['base_cmp_per_elem']:.2f})"
            per_base = f"{b['ours_per_base']:.3f}"
            base_fp = f"{b['base_per_std_fp']:.2f}"
            same = abs(b["base_cmp_per_elem"] - cmp) < 1e-9
            goals.append(f"no slower than previous (≤ 1.03): "
                         f"{'met' if b['ours_per_base'] <= 1.03 else 'NOT met'}"
                         f"{'' if same else '; comparisons DIFFER'}")
        else:
            prev = per_base = base_fp = "—"
        lines.append(f"| {n:,} | {kind} | {b['ours_ns']:.1f} ({cmp:.2f}) | {prev} | {b['std_fp_ns']:.1f} "
                     f"| {b['std_inl_ns']:.1f} | {b['stable_ns']:.1f} | {per_base} | {r_fp:.2f} "
                     f"| {base_fp} | {b['calls_per_std_fp']:.2f} | {r_inl:.2f} | {'; '.join(goals)} |")
        if kind in ("random", "sorted"):
            plot_sort.append((n, kind, b["ours_ns"], b["std_fp_ns"]))
lines.append("")

# ---- expansion ----
context, expand = medians(os.path.join(raw, "expand.json"))
patterns = ["*", "*7*.txt", "f0001??.txt", "1000 literal words",
            "?* multibyte", "[é]* multibyte", "* multibyte"]
locales = ["C.UTF-8", "en_US.UTF-8"]
lines.append("### Expansion: the hook against bare glob(3), alternating in one process")
lines.append("")
lines.append("| locale | files | pattern | words out | hook (µs) | glob(3) (µs) | hook ÷ glob, paired | goal |")
lines.append("|---|---|---|---|---|---|---|---|")
plot_expand = {}
for loc_i, loc in enumerate(locales):
    for n in (1000, 10000, 100000):
        for p_i, pat in enumerate(patterns):
            b = expand.get(("BM_expand", n, p_i, loc_i))
            if not b:
                continue
            ratio = b["hook_per_glob"]
            # Over multibyte names the hook checks glob's names by
            # characters for ?* and [é]*.
            bound = (1.15 if pat == "*" else
                     1.10 if pat.endswith(" multibyte") else 1.05)
            lines.append(f"| {loc} | {n:,} | `{pat}` | {int(b['words_out']):,} | "
                         f"{b['hook_us']:,.1f} | {b['glob_us']:,.1f} | {ratio:.3f} | "
                         f"≤ {bound}: {'met' if ratio <= bound else 'NOT met'} |")
            if pat == "*" and loc == "C.UTF-8":
                plot_expand[n] = [b["hook_us"] / 1000, b["glob_us"] / 1000]
lines.append("")

# ---- processes ----
lines.append("### Processes: expanding `DIR/*` (LC_ALL=C.UTF-8), median ms")
lines.append("")
lines.append("| files | kov-expand | bash `set -- DIR/*` | dash `set -- DIR/*` | kov-expand ÷ bash | kov-expand ÷ dash |")
lines.append("|---|---|---|---|---|---|")
for n in (1000, 10000, 100000):
    path = os.path.join(raw, f"process-{n}.json")
    if not os.path.exists(path):
        continue
    with open(path) as f:
        res = [r["median"] * 1000 for r in json.load(f)["results"]]
    ours, bash, dash = res
    lines.append(f"| {n:,} | {ours:.1f} | {bash:.1f} | {dash:.1f} | {ours / bash:.2f} | {ours / dash:.2f} |")
    if n in plot_expand:
        plot_expand[n] += [ours, bash]
lines.append("")

# ---- the example shell ----
path = os.path.join(raw, "shell.json")
if os.path.exists(path):
    with open(path) as f:
        res = [r["median"] * 1000 for r in json.load(f)["results"]]
    lines.append("### The example shell: one line of 10⁵ words (`/bin/true w0 … w99999`), median ms")
    lines.append("")
    lines.append("| input | kov-shell | bash | kov-shell ÷ bash | goal |")
    lines.append("|---|---|---|---|---|")
    for how, (ours, bash) in zip(("a file", "a pipe"), (res[0:2], res[2:4])):
        met = "met" if ours / bash <= 2 else "NOT met"
        lines.append(f"| {how} | {ours:.1f} | {bash:.1f} | {ours / bash:.2f} | ≤ 2: {met} |")
    lines.append("")

os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "report.md"), "w") as f:
    f.write("\n".join(lines) + "\n")

# ---- plots ----
with open(os.path.join(out, "sort.dat"), "w") as f:
    for kind in ("random", "sorted"):
        f.write(f"# {kind}: n ours std_list_fnptr\n")
        for n, k, o, s in plot_sort:
            if k == kind:
                f.write(f"{n} {o} {s}\n")
        f.write("\n\n")
with open(os.path.join(out, "expand.dat"), "w") as f:
    f.write("# files hook_ms glob_ms kov_expand_ms bash_ms\n")
    for n in sorted(plot_expand):
        f.write(f"{n} " + " ".join(f"{v}" for v in plot_expand[n]) + "\n")
script = f"""
set terminal pngcairo size 800,500 noenhanced
set logscale xy
set grid
set key left top
set xlabel 'n (elements)'
set ylabel 'ns per element'
set title 'Sorting a linked list: list_sort against std::list::sort (comparator through a pointer)'
set xrange [500:2000000]
set output '{out}/sort.png'
plot '{out}/sort.dat' index 0 using 1:2 with linespoints title 'list_sort, random', \\
     '' index 0 using 1:3 with linespoints title 'std::list::sort, random', \\
     '' index 1 using 1:2 with linespoints title 'list_sort, sorted', \\
     '' index 1 using 1:3 with linespoints title 'std::list::sort, sorted'
set xrange [500:200000]
set xlabel 'files in the directory'
set ylabel 'ms'
set title 'Expanding * (C.UTF-8)'
set output '{out}/expand.png'
plot '{out}/expand.dat' using 1:2 with linespoints title 'hook, in process', \\
     '' using 1:3 with linespoints title 'bare glob(3), in process', \\
     '' using 1:4 with linespoints title 'kov-expand, whole process', \\
     '' using 1:5 with linespoints title 'bash set -- DIR/*, whole process'
"""
try:
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
except (OSError, subprocess.CalledProcessError) as e:
    print(f"report.py: no plots: {e}", file=sys.stderr)
