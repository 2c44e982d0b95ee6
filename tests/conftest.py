"""Fixtures shared by every test area: the real report server of serverfixture.py."""
from serverfixture import (  # noqa: F401
    logsdir,
    proxy,
    server,
    server_factory,
    server_object,
    server_object_factory,
    server_program,
    threaded_server,
)
