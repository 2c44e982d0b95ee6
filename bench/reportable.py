"""The long run of tests/server/test_reportable_fuzz.py: every (operation, member, odd value) case, or as many
as asked, with a seed of your choice; every report and query asked after each request.

    python bench/reportable.py [--cases all|N] [--seed S]

Run with the interpreter that has the package (or PYTHONPATH on a build tree). The whole table takes several
minutes; the test suite runs a seeded sample of it.
"""
import argparse
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", default="all", help="'all', or how many cases to sample")
    parser.add_argument("--seed", default="20261217")
    args = parser.parse_args()
    os.environ["ZELTO_REPORTABLE_CASES"] = args.cases
    os.environ["ZELTO_REPORTABLE_SEED"] = args.seed
    test = os.path.join(HERE, os.pardir, "tests", "server", "test_reportable_fuzz.py")
    return pytest.main(["-q", "-p", "no:cacheprovider", os.path.normpath(test)])


if __name__ == "__main__":
    sys.exit(main())
