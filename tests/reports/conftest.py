"""Fixtures of the report tests: the headless browser, the query run tree and the golden run tree."""
import importlib.util
import sys

import pytest

from browser import browser  # noqa: F401
from clock import Clock
from query_run import run  # noqa: F401
from sample_runs import GOLDEN_RUN_TREE, patch_clock


@pytest.fixture
def golden_root(monkeypatch):
    """The report root of the element tests' golden run tree."""
    monkeypatch.syspath_prepend(str(GOLDEN_RUN_TREE.parent))  # its helpers module
    spec = importlib.util.spec_from_file_location("golden_run_tree", GOLDEN_RUN_TREE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    clock = patch_clock(monkeypatch, Clock(module.START))
    sizes = {}
    for name, loaded in list(sys.modules.items()):
        if name.startswith("zelto.") and hasattr(loaded, "get_file_size"):
            monkeypatch.setattr(loaded, "get_file_size", lambda path: sizes[path])
    return module.build_run(clock, sizes)
