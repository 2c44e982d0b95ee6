"""Benchmarks of the report service against the standard library doing the same work.

Run with the interpreter that has the package (or PYTHONPATH on a build tree):
    python bench/run.py [name ...]
Each benchmark prints its own time, the standard library's time in the same run, and their ratio.
"""
import argparse
import random
import time
import xml.etree.ElementTree as ET
from xml.dom import minidom


def best_of(func, repeat):
    """Shortest of `repeat` timed calls, in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        func()
        best = min(best, time.perf_counter() - start)
    return best


def report_tree(elements=20000, seed=1):
    """A report-like tree of about `elements` elements: suite, scripts, test cases, steps, values."""
    rng = random.Random(seed)
    root = ET.Element("tavrin", {
        "xmlns": "http://reports.example.org/xml/schema/tavrin",
        "xmlns:xsi": "http://www.w3.org/2001/XMLSchema-instance",
        "xmlns:schemaLocation": "http://reports.example.org/xml/schema/tavrin.xsd",
    })
    suite = ET.SubElement(root, "testsuite")
    ET.SubElement(suite, "name").text = "nightly regression"
    count = 3
    script_no = 0
    while count < elements:
        script_no += 1
        script = ET.SubElement(suite, "testscript", {"begin": str(count * 80), "size": "-1"})
        ET.SubElement(script, "name").text = "script_%d.py" % script_no
        ET.SubElement(script, "starttime").text = "2026-05-01T10:20:%02d" % (script_no % 60)
        count += 3
        for case_no in range(rng.randint(5, 15)):
            case = ET.SubElement(script, "testcase")
            ET.SubElement(case, "id", {"name": "tc_%d_%d" % (script_no, case_no)})
            ET.SubElement(case, "result").text = rng.choice(["passed", "failed", "errored", "skipped"])
            ET.SubElement(case, "descr").text = "check <%d> & \"verify\" r\u00e9sultat" % case_no
            count += 4
            for step_no in range(rng.randint(1, 6)):
                step = ET.SubElement(case, "step", {"index": str(step_no)})
                step.text = "step %d: value = %r" % (step_no, {"k": step_no, "v": "x" * rng.randint(0, 20)})
                count += 1
            summary = ET.SubElement(case, "summary")
            for name in ("passed", "failed", "aborted"):
                ET.SubElement(summary, name).text = str(rng.randint(0, 9))
            count += 4
    return root


def bench_prettify(repeat):
    from zelto.tavrin.utils import prettify

    tree = report_tree()
    size = sum(1 for _ in tree.iter())

    def ours():
        return prettify(tree, encoding="utf-8")

    def standard():
        return minidom.parseString(ET.tostring(tree)).toprettyxml(indent="  ", encoding="utf-8")

    same = ours() == standard()
    return {
        "what": "pretty print a report tree of %d elements to UTF-8 (identical output: %s)" % (size, same),
        "ours": best_of(ours, repeat),
        "standard": best_of(standard, repeat),
        "standard_label": "ElementTree.tostring + minidom.toprettyxml",
    }


BENCHMARKS = {
    "prettify": bench_prettify,
}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("names", nargs="*", help="benchmarks to run: %s (default: all)" % ", ".join(BENCHMARKS))
    parser.add_argument("--repeat", type=int, default=5, help="timed runs per side; the best is reported")
    args = parser.parse_args(argv)
    unknown = [name for name in args.names if name not in BENCHMARKS]
    if unknown:
        parser.error("unknown benchmark: %s" % ", ".join(unknown))
    for name in args.names or BENCHMARKS:
        result = BENCHMARKS[name](args.repeat)
        print("%s: %s" % (name, result["what"]))
        print("  ours:     %9.2f ms" % (result["ours"] * 1e3))
        print("  standard: %9.2f ms  (%s)" % (result["standard"] * 1e3, result["standard_label"]))
        print("  ratio:    %9.1fx faster" % (result["standard"] / result["ours"]))


if __name__ == "__main__":
    main()
