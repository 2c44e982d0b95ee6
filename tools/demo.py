"""Demo: the whole simulated run. Runs the `tarnwick` console script as a user
would (a report server, a job runner and five client processes), then shows
what the run wrote in its logs directory."""
import os
import signal
import subprocess
import sys
import xml.etree.ElementTree as ET

LOGSDIR = "/tmp/new_tavrin/"
REPORTS = ("ResultsDetails.xml", "ResultsSummary.xml")
TIMEOUT = 300
NS = "{http://zelto.example/xml/schema/tavrin}"


def run_tarnwick():
    """Exit status of tarnwick, run in a process group of its own, bounded."""
    program = os.path.join(os.path.dirname(sys.executable), "tarnwick")
    sys.stdout.flush()
    process = subprocess.Popen([program], start_new_session=True)
    try:
        return process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        print(f"demo: tarnwick did not end within {TIMEOUT} s; killed", file=sys.stderr)
        return None
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def local(tag):
    return tag.rsplit("}", 1)[-1]


def child(node, name):
    return node.find(NS + name)


def result_of(node):
    value = node.find(f"{NS}result/{NS}value")
    return value.text if value is not None else "-"


def describe(node, name_path):
    name = node.find("/".join(NS + step for step in name_path.split("/")))
    return f"{name.text if name is not None else '?'} {result_of(node)}"


def script_line(index, script):
    parts = []
    for case in script.findall(NS + "testcase"):
        inner = [f"subtest {describe(st, 'initinfo/id/idtypevalue')}" +
                 "".join(f" [section {describe(s, 'name')}]" for s in st.findall(NS + "section"))
                 for st in case.findall(NS + "subtest")]
        inner += [f"section {describe(s, 'name')}" for s in case.findall(NS + "section")]
        parts.append(f"test case {describe(case, 'initinfo/id/idtypevalue')}" +
                     (" (" + "; ".join(inner) + ")" if inner else ""))
    for setup in script.findall(NS + "commonSetup"):
        subs = ", ".join(s.findtext(NS + "name") or "?" for s in setup.findall(NS + "subSection"))
        parts.insert(0, f"common setup ({subs})")
    return f"  script {index}: " + "; ".join(parts)


def show():
    print(f"\nReports in {LOGSDIR}: {', '.join(sorted(os.listdir(LOGSDIR)))}")
    summary = ET.parse(os.path.join(LOGSDIR, "ResultsSummary.xml")).getroot()
    counters = ["passed", "failed", "skipped", "errored", "aborted", "blocked", "total"]
    print("Suite counters: " + ", ".join(f"{c} {summary.findtext(c)}" for c in counters) +
          f", success rate {float(summary.findtext('success_rate')):.2f}%")
    suite = ET.parse(os.path.join(LOGSDIR, "ResultsDetails.xml")).getroot().find(NS + "testsuite")
    print("Test scripts:")
    for index, script in enumerate(suite.findall(f"{NS}ambrel/{NS}testscript"), 1):
        print(script_line(index, script))


def main():
    # Reports of an earlier run must not pass for this run's.
    for name in REPORTS:
        try:
            os.remove(os.path.join(LOGSDIR, name))
        except FileNotFoundError:
            pass
    status = run_tarnwick()
    missing = [name for name in REPORTS if not os.path.isfile(os.path.join(LOGSDIR, name))]
    if missing:
        print(f"demo: report missing in {LOGSDIR}: {', '.join(missing)}", file=sys.stderr)
        return 1
    show()
    if status != 0:
        print(f"demo: tarnwick failed (status {status})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
