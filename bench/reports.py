"""Report-writing benchmark: ResultsDetails.xml of a large run, ours against the standard library.

    python bench/reports.py [--cases N [N ...]] [--before PKGDIR]

For each N (default 20,000 and 100,000) builds a run of N test cases (scripts of 20 test
cases, each with one section of three checkpoints and a result) through the real element
classes and containers, then writes ResultsDetails.xml in fresh processes, one per side:
  ours      generate_xml_reports of a Corvane holding the tree (in process, no server);
  standard  the element writer's rules in Python into ElementTree, ET.tostring and
            minidom.toprettyxml(indent="  "), written to a file;
  before    with --before, "ours" run on the package tree PKGDIR (an earlier build).
Each side reports its write time (wall clock, and the process's CPU time, which a loaded
machine disturbs less) and its peak memory while writing (peak RSS minus the RSS after the
tree was built). The files must be byte-identical: a difference exits non-zero.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from xml.dom import minidom

HERE = pathlib.Path(__file__).resolve().parent
CASES_PER_SCRIPT = 20


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s in /proc/self/status" % field)


def reset_peak():
    """Resets the peak-RSS mark (VmHWM) to the current RSS; False where the kernel does not allow it."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def write_ours(root, directory):
    from zelto.tavrin.corvane import Corvane

    server = Corvane(str(directory), "bench-service.log")
    server._tavrin = root
    server.generate_xml_reports({"pid": "1", "clienthost": "bench"})
    return directory / "ResultsDetails.xml"


def write_standard(root, directory):
    from run import PythonWriter

    top = ET.Element(root.tag, dict(root.NSMAP))
    PythonWriter().write(root.testsuite, top)
    text = minidom.parseString(ET.tostring(top)).toprettyxml(indent="  ")
    path = directory / "ResultsDetails.xml"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def fixed_clock():
    """Every zelto module reads the time from one counter, so both processes build the same tree."""
    import datetime

    import zelto.tavrin.corvane  # noqa: F401  (loads every element module)

    start = datetime.datetime(2026, 5, 1, 10, 0, 0)
    ticks = iter(range(1 << 62))

    def get_time():
        return start + datetime.timedelta(milliseconds=next(ticks))

    for module_name, module in list(sys.modules.items()):
        if module_name.startswith("zelto.") and hasattr(module, "get_time"):
            module.get_time = get_time


def side(name, cases, directory):
    """One side in this process: build the tree, then write and measure. Prints one JSON line."""
    sys.path.insert(0, str(HERE))
    from run import report_elements

    fixed_clock()
    started = time.perf_counter()
    root = report_elements(scripts=max(1, cases // CASES_PER_SCRIPT))
    built = time.perf_counter() - started
    base_kb = status_kb("VmRSS")
    exact = reset_peak()
    writer = write_ours if name == "ours" else write_standard
    started, cpu_started = time.perf_counter(), time.process_time()
    path = writer(root, pathlib.Path(directory))
    seconds, cpu = time.perf_counter() - started, time.process_time() - cpu_started
    peak_kb = status_kb("VmHWM")
    print(json.dumps({"side": name, "build_s": built, "write_s": seconds, "cpu_s": cpu, "base_kb": base_kb,
                      "peak_kb": peak_kb, "peak_reset": exact, "path": str(path),
                      "bytes": path.stat().st_size}))


def run_side(name, cases, directory, package=None):
    """One side in a fresh process; `package` replaces the package tree on the module path."""
    env = dict(os.environ)
    if package:
        env["PYTHONPATH"] = os.pathsep.join([package] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    side_name = "ours" if name == "before" else name
    proc = subprocess.run([sys.executable, __file__, "--side", side_name, "--cases", str(cases), "--dir",
                           str(directory)], stdout=subprocess.PIPE, text=True, check=True, env=env)
    return json.loads(proc.stdout.strip().splitlines()[-1])


def same_bytes(a, b, chunk=1 << 20):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(chunk), fb.read(chunk)
            if x != y:
                return False
            if not x:
                return True


def compare(cases, before):
    """Runs the sides for one run size and prints their figures; True when the files are identical."""
    with tempfile.TemporaryDirectory(prefix="tv-bench-") as tmp:
        results = {}
        for name in ("ours", "standard") + (("before",) if before else ()):
            directory = pathlib.Path(tmp, name)
            directory.mkdir()
            results[name] = run_side(name, cases, directory, before if name == "before" else None)
        identical = all(same_bytes(results["ours"]["path"], r["path"]) for r in results.values())

    mb = 1024.0
    std = results["standard"]
    std_peak = std["peak_kb"] - std["base_kb"]
    print("reports: ResultsDetails.xml of %d test cases (%.0f MB of XML; tree built in %.1f s)"
          % (cases, results["ours"]["bytes"] / 1e6, results["ours"]["build_s"]))
    for name in ("ours", "before"):
        if name not in results:
            continue
        side = results[name]
        peak = side["peak_kb"] - side["base_kb"]
        exact = side["peak_reset"] and std["peak_reset"]
        print("  %-7s write %7.2f s (standard %7.2f s, %5.1fx faster)   CPU %7.2f s (standard %7.2f s, %5.1fx)"
              % (name, side["write_s"], std["write_s"], std["write_s"] / side["write_s"], side["cpu_s"],
                 std["cpu_s"], std["cpu_s"] / side["cpu_s"]))
        print("  %-7s peak memory %6.0f MB (standard %6.0f MB, %.2f of it%s)   peak RSS %6.0f MB (standard %6.0f MB)"
              % ("", peak / mb, std_peak / mb, peak / std_peak if std_peak else float("nan"),
                 "" if exact else ", upper bound", side["peak_kb"] / mb, std["peak_kb"] / mb))
    print("  identical files: %s" % ("yes" if identical else "NO"))
    return identical


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", type=int, nargs="+", default=[20_000, 100_000],
                        help="test cases in the run (default 20000 100000)")
    parser.add_argument("--before", metavar="PKGDIR", help="also run ours on this package tree (an earlier build)")
    parser.add_argument("--side", choices=["ours", "standard"], help=argparse.SUPPRESS)
    parser.add_argument("--dir", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.side:
        side(args.side, args.cases[0], args.dir)
        return 0
    identical = [compare(cases, args.before) for cases in args.cases]
    return 0 if all(identical) else 1


if __name__ == "__main__":
    sys.exit(main())
