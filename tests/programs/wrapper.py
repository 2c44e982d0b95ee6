"""Runs a simulator program's main() the way a test needs it:

    python wrapper.py <program> <launcher directory or -> <logs directory or -> [argument...]

The launcher directory replaces the server class's _serverlocation, the logs
directory the job runner's LOGSDIR; "-" keeps what the program has."""
import importlib
import sys

name, location, logsdir, *argv = sys.argv[1:]
program = importlib.import_module("zelto.tavrin." + name)
if location != "-":
    program.Corvane._serverlocation = location
if logsdir != "-":
    program.LOGSDIR = logsdir
sys.exit(program.main(argv))
