"""Fixtures of the context-event tests."""
import pytest

from eventkit import Run


@pytest.fixture
def run(threaded_server):
    """A Run whose root client holds the suite and the job execution."""
    return Run(threaded_server()).open_run()


@pytest.fixture
def bare(threaded_server):
    """A Run with the root registered and no context open."""
    return Run(threaded_server())
