"""Every module of the source tree imports under its dotted name, and its classes
carry their real module and qualified name."""
import importlib
import pathlib

import pytest

SRC = pathlib.Path(__file__).resolve().parents[2] / "src" / "zelto"


def module_names():
    for path in sorted(SRC.rglob("*.cpp")):
        folder = path.parent
        if folder.with_suffix(".cpp").exists() and not (folder / "__init__.cpp").exists():
            continue  # a source of the module beside the folder (corvane/*.cpp), not a module
        parts = list(path.relative_to(SRC).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts.pop()
        yield ".".join(["zelto", *parts])


@pytest.mark.parametrize("name", list(module_names()))
def test_module_imports_and_classes_know_where_they_live(name):
    module = importlib.import_module(name)
    assert module.__name__ == name
    for attr, value in vars(module).items():
        if isinstance(value, type):
            home = importlib.import_module(value.__module__)
            assert getattr(home, value.__qualname__) is value, (name, attr)


def test_help_shows_plain_signatures():
    import inspect
    import pydoc

    from zelto.tavrin.testscript.harvel import Harvel
    from zelto.tavrin.testscript.thessik import Thessik

    assert str(inspect.signature(Harvel.add_subtest)) == "(self, **kwargs)"
    text = pydoc.render_doc(Harvel, renderer=pydoc.plaintext)
    assert "__init__(self, tcid, **kwargs)" in text and "pybind11" not in text
    assert str(inspect.signature(Thessik.__init__)) == "(self, tag='section')"
