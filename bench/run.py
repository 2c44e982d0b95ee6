"""Benchmarks of the report service against the standard library doing the same work.

Run with the interpreter that has the package (or PYTHONPATH on a build tree):
    python bench/run.py [name ...]
Each benchmark prints its own time, the standard library's time in the same run, and their ratio.
"""
import argparse
import datetime
import os
import random
import tempfile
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


def report_elements(scripts=100):
    """A report root holding `scripts` test scripts of 20 test cases, each with a section of three checkpoints."""
    from zelto.tavrin import LoggingMode
    from zelto.tavrin.testscript import TestScript
    from zelto.tavrin.toplevel.korrin import Tavrin

    root = Tavrin()
    suite = root.testsuite
    suite.start()
    group = suite.ambrel
    group.set_parent(suite)
    group.start()
    logdir = tempfile.gettempdir()
    for s in range(scripts):
        script = TestScript(os.path.join(logdir, "bench_script_%d.log" % s), LoggingMode.SingleFile)
        group.add_testscript(script, "T%d" % s)
        script.set_parent(group)
        for t in range(20):
            case = script.add_testcase(tcid="tc%d" % t, name="case %d" % t)
            case.set_parent(script)
            section = case.add_thessik(sectionid="s", name="section")
            section.set_parent(case)
            for k in range(3):
                section.set_args(checkpoint={"name": "c%d" % k, "result": "passed"})
            case.result.set_args(mode="auto", value="passed")
            case.stop()
        script.stop()
    return root


class PythonWriter:
    """The reflective element writer's rules in plain Python over the same element objects.

    An element whose class brings its own writer is written by that writer, except the two
    that only vary the rules for one child and recurse into the tree (the suite and the
    run information): they are written here, so the whole walk stays in Python.
    """

    BOOKKEEPING = {"tag", "attrs", "_isstarted", "_isstopped", "_parent"}

    def __init__(self):
        from zelto.tavrin.runinfo import RunInfo
        from zelto.tavrin.testsuite import TestSuite
        from zelto.tavrin.toplevel import pellinor

        self.Pellinor = pellinor.Pellinor
        self.base_writer = pellinor.Pellinor.generate_dom
        self.format_timedelta = pellinor.format_timedelta
        # Items of these lists get another tag; simple values of these names are left out.
        self.variants = {TestSuite: ({}, {"clean"}), RunInfo: ({"errors": "error"}, set())}

    def text(self, element, value):
        if value is None:
            return ""
        if isinstance(value, bool):
            return "1" if value else "0"
        if isinstance(value, (str, int, float)):
            return str(value)
        if isinstance(value, datetime.datetime):
            return value.strftime(element.date_format)
        if isinstance(value, datetime.timedelta):
            return self.format_timedelta(value)
        try:
            return str(value)
        except Exception:
            return repr(value)

    def write(self, element, parent):
        cls = type(element)
        variant = self.variants.get(cls)
        if variant is None and cls.generate_dom is not self.base_writer:
            element.generate_dom(parent)
            return
        item_tags, skipped = variant or ({}, ())
        tag = element.tag if hasattr(element, "tag") else element._get_type_as_str()
        attrs = getattr(element, "attrs", None)
        node = ET.SubElement(parent, tag, {k: str(v) for k, v in attrs.items()} if attrs else {})
        names = getattr(element, "children", None)
        if names is None:
            names = [k for k in vars(element) if k not in self.BOOKKEEPING]
        for name in names:
            value = getattr(element, name)
            if value is None:
                continue
            if isinstance(value, self.Pellinor):
                self.write(value, node)
            elif isinstance(value, list):
                for item in value:
                    if isinstance(item, self.Pellinor):
                        self.write(item, node)
                    else:
                        ET.SubElement(node, item_tags.get(name, name)).text = self.text(element, item)
            elif name not in skipped:
                ET.SubElement(node, name).text = self.text(element, value)


def bench_details(repeat):
    root = report_elements()
    writer = PythonWriter()

    def ours():
        root.generate_dom()
        return root.get_dom_as_string()

    def standard():
        top = ET.Element(root.tag, dict(root.NSMAP))
        writer.write(root.testsuite, top)
        return minidom.parseString(ET.tostring(top)).toprettyxml(indent="  ", encoding="utf-8")

    mine, theirs = ours(), standard()
    size = sum(1 for _ in root.get_dom().iter())
    return {
        "what": "write a report tree of %d elements from the elements and pretty print it to UTF-8"
        " (%d bytes; identical output: %s)" % (size, len(mine), mine == theirs),
        "ours": best_of(ours, repeat),
        "standard": best_of(standard, repeat),
        "standard_label": "the same writer rules in Python with ElementTree, then tostring + minidom.toprettyxml",
    }


def bench_testcase(repeat, cases=2000):
    """What the server pays per test case: add_testcase, its result set, its stop; then writing it."""
    from zelto.tavrin import LoggingMode
    from zelto.tavrin.testscript import TestScript

    logfile = tempfile.NamedTemporaryFile(prefix="bench_testcase_", suffix=".log", delete=False)
    logfile.write(b"x" * 100)
    logfile.close()
    made = {}

    def build():
        script = TestScript(logfile.name, LoggingMode.SingleFile)
        for t in range(cases):
            case = script.add_testcase(tcid="tc%d" % t, name="case %d" % t)
            case.set_parent(script)
            case.set_args(result={"mode": "auto", "value": "passed"})
            case.stop()
        made["script"] = script

    def write():
        script.generate_dom(ET.Element("holder"))

    def standard_write():
        writer.write(script, ET.Element("holder"))

    try:
        build_time = best_of(build, repeat)
        script = made["script"]
        writer = PythonWriter()
        holder, python_holder = ET.Element("holder"), ET.Element("holder")
        script.generate_dom(holder)
        writer.write(script, python_holder)
        same = ET.tostring(holder) == ET.tostring(python_holder)
        return {
            "what": "per test case: add_testcase + set its result + stop, then writing it (%d cases;"
            " writers agree: %s)" % (cases, same),
            "per": cases,
            "parts": [("build", build_time, None), ("write", best_of(write, repeat), best_of(standard_write, repeat))],
            "standard_label": "the same writer rules in Python with ElementTree",
        }
    finally:
        os.unlink(logfile.name)


BENCHMARKS = {
    "prettify": bench_prettify,
    "details": bench_details,
    "testcase": bench_testcase,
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
        if "per" in result:
            for part, ours, standard in result["parts"]:
                line = "  %-6s ours: %8.2f us" % (part, ours / result["per"] * 1e6)
                if standard is not None:
                    line += "   standard: %8.2f us  ratio: %.1fx faster" % (
                        standard / result["per"] * 1e6, standard / ours)
                print(line)
            print("  (standard: %s)" % result["standard_label"])
            continue
        print("  ours:     %9.2f ms" % (result["ours"] * 1e3))
        print("  standard: %9.2f ms  (%s)" % (result["standard"] * 1e3, result["standard_label"]))
        print("  ratio:    %9.1fx faster" % (result["standard"] / result["ours"]))


if __name__ == "__main__":
    main()
