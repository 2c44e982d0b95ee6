"""Helpers of the program tests: running a program in a process group of its
own, and reading the namespaced XML report."""
import os
import pathlib
import signal
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).parent
WRAPPER = str(HERE / "wrapper.py")
NS = {"t": "http://zelto.example/xml/schema/tavrin"}


def child_env():
    """This environment, with a relative PYTHONPATH (the dev tree) made absolute
    for a child that runs in another directory."""
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep))
    return env


def run_program(args, cwd, timeout):
    """Runs [sys.executable, *args] in a process group of its own; the group is
    killed on timeout and whatever is left of it afterwards."""
    process = subprocess.Popen([sys.executable, *args], cwd=cwd, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True, env=child_env())
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        pytest.fail(f"{args[0]} did not end within {timeout} s:\n{out}\n{err}")
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return process.returncode, out, err


def find(node, path):
    """The one element at a slash path below node, every step in the report's namespace."""
    found = node.find("/".join("t:" + step for step in path.split("/")), NS)
    assert found is not None, path
    return found


def findall(node, path):
    return node.findall("/".join("t:" + step for step in path.split("/")), NS)


def text(node, path):
    return find(node, path).text or ""


def texts(node, **paths):
    return {key: text(node, path) for key, path in paths.items()}
