"""In-process fixtures of the server core tests: a Corvane with stand-in stop events."""
import pytest

from serverfixture import detach_package_handlers
from standins import StandIn


@pytest.fixture
def srv(logsdir):
    """A StandIn server object in this process; its service log handler is detached afterwards."""
    server = StandIn(logsdir, "tavrin.log")
    yield server
    detach_package_handlers()

