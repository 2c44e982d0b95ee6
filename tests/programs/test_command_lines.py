"""Command lines of the client programs: their own option, the server's options
and everything else they leave aside."""
import argparse
import importlib

import pytest

OPTIONS = {
    "dunvale": ("-t", "--tcid", "tcid to be used by the testcase", "start_testcase", "tcid"),
    "orbask": ("-t", "--subtcid", "subtcid to be used by the subtest", "start_subtest", "subtcid"),
    "ferrow": ("-sid", "--sectionid", "sectionid to be used by the section", "start_thessik", "sectionid"),
}


def program(name):
    return importlib.import_module(f"zelto.tavrin.{name}")


def invocation(short, long):
    """How the running interpreter's argparse shows an option taking a value in a help text."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument(short, long)
    return parser.format_help().splitlines()[-1].strip()


@pytest.mark.parametrize("name", sorted(OPTIONS))
def test_help_shows_the_option_and_its_text(name, capsys):
    short, long, text, _, _ = OPTIONS[name]
    with pytest.raises(SystemExit) as exited:
        program(name).main(["--help"])
    assert exited.value.code == 0
    out = capsys.readouterr().out
    assert out.startswith(f"usage: {name} [-h]")
    assert invocation(short, long) in out
    assert text in " ".join(out.split())


@pytest.mark.parametrize("name", sorted(OPTIONS))
def test_option_without_value_is_a_usage_error(name, echo, capsys):
    with pytest.raises(SystemExit) as exited:
        program(name).main([OPTIONS[name][0]])
    assert exited.value.code == 2
    assert "expected one argument" in capsys.readouterr().err
    assert echo.calls == []


# (program, arguments before the server's options, arguments after them, identifier sent)
TABLE = [
    ("dunvale", ["--tcid", "tc7"], ["&"], "tc7"),
    ("dunvale", ["-t", "tc7"], [], "tc7"),
    ("dunvale", [], ["&"], ""),
    ("dunvale", ["--tcid", ""], ["&"], ""),
    ("dunvale", ["--subtcid", "st", "-x", "1"], ["--tcid", "tc7", "--sectionid", "s", "&"], "tc7"),
    ("dunvale", ["&", "--tcid=tc7"], ["--help-me"], "tc7"),
    ("orbask", ["--subtcid", "st2"], ["&"], "st2"),
    ("orbask", ["-t", "st2"], [], "st2"),
    ("orbask", [], ["&"], ""),
    ("orbask", ["--subtcid", ""], ["&"], ""),
    ("orbask", ["--tcid", "tc", "--unknown"], ["--subtcid", "st2", "-sid", "s", "&"], "st2"),
    ("ferrow", ["--sectionid", "s1"], ["&"], "s1"),
    ("ferrow", ["-sid", "s1"], [], "s1"),
    ("ferrow", [], ["&"], ""),
    ("ferrow", ["-sid", ""], ["&"], ""),
    ("ferrow", ["-t", "tc", "--subtcid", "st", "--other=1"], ["--sectionid", "s1", "&"], "s1"),
    ("ferrow", ["&", "&"], ["-sid", "s1", "&"], "s1"),
]


@pytest.mark.parametrize("name, before, after, identifier", TABLE)
def test_identifier_reaching_the_server(name, before, after, identifier, echo, stub_launchers, monkeypatch):
    module = program(name)
    if hasattr(module, "Corvane"):  # children are stand-ins that exit at once
        monkeypatch.setattr(module.Corvane, "_serverlocation", stub_launchers(0))
    argv = before + ["--port", str(echo.port), "--servername", "127.0.0.1"] + after
    assert module.main(argv) == 0
    _, _, _, event, member = OPTIONS[name]
    (sent,) = echo.structs(event)
    assert sent[member] == identifier
    assert [method for method, _ in echo.calls][0] == "register_client"
