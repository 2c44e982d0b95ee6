"""A large run for the log view, built in process from the element classes (no
server): scripts of test cases with two logged sections each, one common set-up
per script, and a few cases that do not pass."""
import pathlib

from sample_runs import add_case, add_common, add_script, new_suite

# Every how-many-th case gets a result other than passed.
NOT_PASSED = ((97, "failed"), (251, "errored"), (389, "blocked"), (503, "skipped"))


def result_of(number):
    for every, result in NOT_PASSED:
        if number % every == 0:
            return result
    return "passed"


def large_run(directory, cases, per_script=100):
    """A suite of `cases` test cases in scripts of `per_script`; returns (root, suite, not_passed)
    where not_passed lists (script index, case index within its script's entries, tcid, result),
    both indexes counted from 1 as the page numbers them (the common set-up is entry 1)."""
    directory = pathlib.Path(directory)
    root, suite = new_suite(f"Large run ({cases} test cases)")
    not_passed = []
    number = 0
    for s in range(1, -(-cases // per_script) + 1):
        log = directory / f"script{s}.log"
        script = add_script(suite, log, f"suite_{s:04d}.py", f"T-{s}")
        add_common(script, log, "commonSetup", [("connect", f"connecting testbed {s}\nready\n", "passed")])
        for c in range(1, min(per_script, cases - number) + 1):
            number += 1
            result = result_of(number)
            tcid = f"tc_{number}"
            verify = "checked 12 counters\n" if result == "passed" else f"counter 7: expected 0, got {number}\n"
            add_case(script, log, tcid, [("setup", f"configure port {c}\n", "passed"),
                                         ("verify", verify, result)], result=result)
            if result != "passed":
                not_passed.append((s, c + 1, tcid, result))
        script.stop()
    suite.ambrel.stop()
    return root, suite, not_passed
