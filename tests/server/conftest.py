"""In-process fixtures of the server core tests: a Corvane with stand-in stop events."""
import pytest

from standins import StandIn


@pytest.fixture
def srv(server_object_factory):
    """A StandIn server object in this process."""
    return server_object_factory(cls=StandIn)

