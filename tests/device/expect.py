"""Findings that say what was expected and what the device showed instead,
and for a unit its states and the end of its journal: a failure read in a
CI log must not send the reader back to the device, which is gone by then.
(A bare assert tells a line number, and `python3 -O` drops it.)"""


def _shown(value):
    text = repr(value)
    return text if len(text) <= 2000 else text[:2000] + "…"


def expect(seen, expected, what):
    """`what` must be `expected`."""
    if seen != expected:
        raise AssertionError("%s: expected %s, saw %s" % (what, _shown(expected), _shown(seen)))


def expect_that(holds, what, seen):
    """For what equality does not say: `what` is the expectation in words,
    `seen` what was there instead, or a function that tells it, for a
    telling that costs the device commands a passing check should not pay."""
    if not holds:
        raise AssertionError("expected %s; saw %s" % (what, seen() if callable(seen) else seen))


def expect_unit(machine, unit, what, **expected):
    """The unit's properties (ActiveState="active", ExecMainStatus="2", …)
    must be these; else the finding tells all of its states and its
    journal's end."""
    state = machine.unit_state(unit, *(name for name in expected if name not in machine.UNIT_PROPERTIES))
    wrong = {name: value for name, value in expected.items() if state.get(name) != value}
    if wrong:
        raise AssertionError("%s: expected %s, saw %s\n%s" % (
            what,
            ", ".join("%s=%s" % item for item in wrong.items()),
            ", ".join("%s=%s" % (name, state.get(name)) for name in wrong),
            machine.unit_report(unit, state),
        ))
    return state
