"""Starts the report server program (see zelto.tavrin.corvane.main)."""
from zelto.tavrin.corvane import main

main()
