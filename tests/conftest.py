"""Fixtures shared by every test area: the real report server of serverfixture.py."""
from serverfixture import logsdir, proxy, server, server_factory, threaded_server  # noqa: F401
