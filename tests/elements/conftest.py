"""Fixtures of the element tests: the clock (set, or ticking a second per reading) and the log-file sizes,
patched wherever a loaded module bound them (a module added later cannot escape the patch)."""
import datetime
import sys

import pytest

from helpers import SECOND, T0


def patch_everywhere(monkeypatch, name, value):
    """Every loaded zelto module that bound `name` gets `value` there instead."""
    for module_name, module in list(sys.modules.items()):
        if module_name.startswith("zelto.") and name in vars(module):
            monkeypatch.setattr(module, name, value)
    return value


@pytest.fixture
def set_clock(monkeypatch):
    """set_clock(get_time): every module reads `get_time`; returns it.
    set_clock(get_time, *modules): those modules read `get_time`, every other one a reading
    frozen when the clock is set (so no module reads the real clock)."""

    def patch(get_time, *modules):
        if not modules:
            return patch_everywhere(monkeypatch, "get_time", get_time)
        frozen = datetime.datetime.now()
        patch_everywhere(monkeypatch, "get_time", lambda: frozen)
        for module in modules:
            monkeypatch.setattr(module, "get_time", get_time)
        return get_time

    return patch


@pytest.fixture
def ticking_clock(set_clock):
    """Every get_time call returns the next whole second after T0 (with 250 ms)."""
    ticks = iter(T0 + i * SECOND for i in range(1000))
    set_clock(lambda: next(ticks))


@pytest.fixture
def log_sizes(monkeypatch):
    """Sizes of the log files by path, as the test sets them; get_file_size reads this table."""
    table = {}
    patch_everywhere(monkeypatch, "get_file_size", lambda path: table[path])
    return table
