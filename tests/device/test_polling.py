"""The harness's one way of waiting: what it returns, and what its failure
tells.

    python3 -m unittest discover -s tests/device -p 'test_*.py'
"""
import itertools
import time
import unittest

from polling import poll_until


class MachineError(Exception):
    pass


class PollUntil(unittest.TestCase):
    def test_returns_the_first_look_that_holds(self):
        looks = itertools.count()
        self.assertEqual(poll_until(lambda: next(looks), 5, "the third look", until=lambda n: n >= 2, interval=0), 2)

    def test_at_the_deadline_tells_what_it_waited_for_and_what_it_saw_last(self):
        looks = itertools.count()
        with self.assertRaises(MachineError) as raised:
            poll_until(lambda: next(looks), 0.2, "the device's shell", until=lambda n: False,
                       describe=lambda n: "look %d" % n, interval=0.05, failure=MachineError)
        message = str(raised.exception)
        self.assertIn("the device's shell", message)
        last = int(message.rsplit("look ", 1)[1])
        self.assertGreaterEqual(last, 3, "looks until the deadline: " + message)

    def test_a_look_that_cannot_come_true_ends_the_wait_at_once(self):
        def failed(state):
            if state == "failed":
                raise AssertionError("the unit failed")
            return state == "active"

        begun = time.monotonic()
        with self.assertRaisesRegex(AssertionError, "the unit failed"):
            poll_until(lambda: "failed", 30, "the unit to be active", until=failed)
        self.assertLess(time.monotonic() - begun, 5)


if __name__ == "__main__":
    unittest.main()
