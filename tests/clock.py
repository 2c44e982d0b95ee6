"""The clock stand-in of the tests, for get_time."""
import datetime


class Clock:
    """get_time stand-in: hands out the given times in turn, then keeps the last (`now`, which a test
    may also set); tick() moves it on."""

    def __init__(self, *times):
        self.times = list(times)

    def __call__(self):
        return self.times.pop(0) if len(self.times) > 1 else self.times[0]

    @property
    def now(self):
        return self.times[-1]

    @now.setter
    def now(self, value):
        self.times = [value]

    def tick(self, seconds=1.0):
        self.now = self.now + datetime.timedelta(seconds=seconds)
