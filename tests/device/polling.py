"""Waiting for the device to get somewhere, with a deadline, and saying at
the deadline what was waited for and what was seen last: a failure that says
only "timed out" sends the reader to the logs for what the harness knew.

    output = poll_until(lambda: machine.execute("test -s /x"), 60, "/x to be written",
                        until=lambda result: result[0] == 0)
"""
import time


def poll_until(look, timeout, what, until=bool, describe=None, interval=0.25, failure=AssertionError):
    """Calls look() until until(what it returned) holds, and returns that.

    At the deadline, `failure` is raised with `what` and the last thing
    seen, as describe(seen) tells it (its repr by default). until may raise
    itself to end the wait at once, where waiting on cannot help (a unit
    that failed, a process that ended). The last look is at the deadline,
    not an interval before it."""
    deadline = time.monotonic() + timeout
    while True:
        seen = look()
        if until(seen):
            return seen
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            told = describe(seen) if describe else repr(seen)
            raise failure("waited %g s for %s; last seen: %s" % (timeout, what, told))
        time.sleep(min(interval, remaining))
