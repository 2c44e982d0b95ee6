"""Fixtures of the context-event tests."""
import pytest

import runtree
from eventkit import Run


@pytest.fixture
def run(threaded_server):
    """A Run whose root client holds the suite and the job execution."""
    return Run(threaded_server()).open_run()


@pytest.fixture
def bare(threaded_server):
    """A Run with the root registered and no context open."""
    return Run(threaded_server())


@pytest.fixture
def tree(server_object):
    """A run tree built in process on a server object (runtree.Run): the events are its method calls."""
    return runtree.Run(server_object)
