"""What a hostile caller found: each case ends in a Python exception, never a
crash, a hang or C++ text. Thread and sub-interpreter cases run in a child
interpreter with a time bound."""
import logging
import os
import subprocess
import sys
import textwrap

import pytest

from zelto.datastructures import AttrDict
from zelto.results.counter import ResultCounter
from zelto.tavrin import setup_logger

CHILD_TIMEOUT = 60


def run_child(code):
    """Runs code in a fresh interpreter that sees the modules under test."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=CHILD_TIMEOUT)


@pytest.mark.parametrize("name", [2**1000, 5, object()], ids=["huge-int", "int", "object"])
@pytest.mark.parametrize("operation", ["__getattr__", "__delattr__"])
def test_attrdict_name_that_is_no_text(operation, name):
    with pytest.raises(TypeError) as interpreter:
        object.__getattribute__(AttrDict(), name)
    with pytest.raises(TypeError) as ours:
        getattr(AttrDict(), operation)(name)
    assert str(ours.value) == str(interpreter.value)


def test_first_use_from_two_threads_does_not_deadlock():
    result = run_child("""
        import threading
        from zelto.tavrin.toplevel.pellinor import Pellinor
        from zelto.tavrin.toplevel.korrin import Tavrin
        barrier = threading.Barrier(2)
        def work():
            barrier.wait()
            Pellinor().to_xml(); repr(Pellinor()); Tavrin().generate_dom()
        threads = [threading.Thread(target=work, daemon=True) for _ in range(2)]
        for t in threads: t.start()
        for t in threads: t.join(20)
        print(sum(t.is_alive() for t in threads), "stuck")
        """)
    assert result.stdout.strip() == "0 stuck", result.stderr


def test_sub_interpreter_refuses_to_load():
    pytest.importorskip("_testcapi")
    result = run_child("""
        import sys, _testcapi
        import zelto.tavrin.toplevel.pellinor
        code = "\\n".join([
            "import sys",
            "sys.path[:] = %r" % sys.path,
            "try:",
            "    import zelto.tavrin.toplevel.pellinor",
            "    print('loaded')",
            "except ImportError as e:",
            "    print('ImportError:', e)",
        ])
        sys.stdout.flush()
        _testcapi.run_in_subinterp(code)
        """)
    assert "ImportError:" in result.stdout and "main interpreter" in result.stdout, result.stdout + result.stderr


def test_texts_and_paths_without_utf8_form_stay_python(tmp_path, monkeypatch):
    with pytest.raises(KeyError):
        ResultCounter()["\ud800"]
    monkeypatch.chdir(tmp_path)
    root = logging.getLogger()
    before = list(root.handlers)
    try:
        setup_logger("logs_\udcff")
        added = [h for h in root.handlers if h not in before]
        assert [os.path.basename(os.path.dirname(h.baseFilename)) for h in added
                if isinstance(h, logging.FileHandler)] == ["logs_\udcff"]
    finally:
        for h in root.handlers[:]:
            if h not in before:
                root.removeHandler(h)
                h.close()
