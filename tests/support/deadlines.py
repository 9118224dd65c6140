"""How long the tests wait for something to happen: a server to come up, a run of the
binary to end, a browser to answer.

Each deadline is generous and is multiplied by WEBKEEP_TEST_TIMEOUT_SCALE from the
environment (a positive number, 1 when unset), so that a loaded machine or a
sanitizer build waits longer instead of failing. A deadline only bounds a wait that
ends as soon as what it waits for is there; no test measures speed against it.
"""
import os

SCALE_VARIABLE = "WEBKEEP_TEST_TIMEOUT_SCALE"


def scale():
    try:
        factor = float(os.environ.get(SCALE_VARIABLE, "1"))
    except ValueError:
        return 1.0
    return factor if factor > 0 else 1.0


def seconds(n):
    """n seconds, scaled."""
    return n * scale()
