"""Fixtures of the report tests: the headless browser and the query run tree."""
from browser import browser  # noqa: F401
from query_run import run  # noqa: F401
