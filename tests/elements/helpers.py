"""Helpers shared by the element tests: writing an element out and stand-in clocks."""
import datetime
import xml.etree.ElementTree as ET

T0 = datetime.datetime(2024, 5, 1, 10, 0, 0, 250000)
SECOND = datetime.timedelta(seconds=1)


def written(element):
    """The XML text of the nodes element.generate_dom writes under a holder node."""
    holder = ET.Element("h")
    element.generate_dom(holder)
    return "".join(ET.tostring(node, encoding="unicode") for node in holder)


def after(cls, **kw):
    """A new cls() after set_args(**kw)."""
    element = cls()
    element.set_args(**kw)
    return element


def stamp(i):
    """The written form of the clock reading T0 + i seconds."""
    return (T0 + i * SECOND).strftime("%Y-%m-%dT%H:%M:%S")


class Clock:
    """get_time stand-in: hands out the given times in turn, then keeps the last."""

    def __init__(self, *times):
        self.times = list(times)

    def __call__(self):
        return self.times.pop(0) if len(self.times) > 1 else self.times[0]


def patch_clock(monkeypatch, get_time, *modules):
    """Every module's get_time becomes `get_time`."""
    for module in modules:
        monkeypatch.setattr(module, "get_time", get_time)
    return get_time


def ticking_clock(monkeypatch, *modules):
    """Every get_time call on the modules returns the next whole second after T0 (with 250 ms)."""
    ticks = iter(T0 + i * SECOND for i in range(1000))
    return patch_clock(monkeypatch, lambda: next(ticks), *modules)
