"""Long calls made on the main thread run Python's signal handlers as they
work, and stop with the exception a handler raises.

Each slow input below would keep its call busy for 20 s or more (each test
checks that on a part of it first, so that a call that never looks at its
signals cannot pass by finishing early): SIGINT sent 0.3 s into the call
must raise KeyboardInterrupt well within the margin (the calls look about
every 30 ms; the margin is for a loaded machine), another handler's
exception must come out in its place, and a handler that returns lets the
call finish with the answers of a call that no handler interrupted (one
made on another thread, where no handler runs and the work is not sliced).
"""

import functools
import os
import signal
import threading
import time

import numpy as np
import pytest

import tessarinth
from support.bits import same_bits
from support.memory import UNDER_ASAN
from tessarinth import _core

DELAY = 0.3      # s into the call when the signal is sent
MARGIN = 2.0     # s within which its exception must come (0.5 s is the goal)
LONG = 20.0      # s that each slow call would take uninterrupted, at least


class Raised(Exception):
    """What the custom handler raises."""


def raising(signum, frame):
    raise Raised(signum)


# --- the slow inputs -------------------------------------------------------------------
def sliver_mesh(count=20000, seed=1):
    """Long slivers, nearly lines, crossing one small region at every angle:
    every point there is in none of them and near all of them, and no grid
    divides them, so each point tests thousands of triangles."""
    rng = np.random.default_rng(seed)
    angle = rng.uniform(0, np.pi, count)
    middle = 0.5 + rng.uniform(-0.01, 0.01, (count, 2))
    along = np.stack([np.cos(angle), np.sin(angle)], 1)
    across = np.stack([-along[:, 1], along[:, 0]], 1) * 1e-9
    points = np.concatenate([middle - along, middle + along + across, middle + along - across])
    triangles = np.arange(3 * count).reshape(3, count).T.copy()
    return points, triangles


def sliver_queries(count, seed=2):
    return 0.5 + np.random.default_rng(seed).uniform(-0.01, 0.01, (count, 2))


def zigzag(n=10**4):
    """A zigzag about the origin whose vertices run from 1e-300 to 1e300
    in size: exact containment tests every edge of it for most points, the
    signs of many only by exact arithmetic."""
    k = np.arange(n)
    radius = np.where(k % 2 == 0, 1.0, 0.5) * 10.0 ** np.linspace(-300, 300, n)
    angle = 2 * np.pi * k / n
    return np.stack([radius * np.cos(angle), radius * np.sin(angle)], 1)


def zigzag_queries(count, seed=3):
    rng = np.random.default_rng(seed)
    return rng.uniform(-1, 1, (count, 2)) * 10.0 ** rng.uniform(-300, 300, (count, 1))


def cut_circle(n=4 * 10**5):
    """A circle of n - 1 vertices closed through a vertex beyond it, whose
    last edge alone cuts off the middle: the default test's scan (no fan:
    the polygon is not convex) gets past every other edge for the points
    there."""
    angle = 2 * np.pi * np.arange(n - 1) / (n - 1)
    return np.concatenate([np.stack([np.cos(angle), np.sin(angle)], 1), [[0.5, 1.5]]])


def middle_queries(count, seed=4):
    return np.random.default_rng(seed).uniform(-0.3, 0.3, (count, 2))


def regular_polygon(n=10**4):
    angle = 2 * np.pi * np.arange(n) / n
    return np.stack([np.cos(angle), np.sin(angle)], 1)


@pytest.fixture(scope="module")
def slivers():
    points, triangles = sliver_mesh()
    return tessarinth.TriangleMesh(points, triangles), len(points)


# Each case: (name, make(slivers) -> call(fraction)), where call(1.0) is the
# whole slow call and call(f) the same work on a fraction f of its points.
def mesh_locate(slivers):
    mesh, _ = slivers
    query = sliver_queries(10**6)
    return lambda f: mesh.locate(query[:int(len(query) * f)])


def mesh_interpolate(slivers):
    mesh, vertices = slivers
    query = sliver_queries(10**6)
    heights = np.arange(vertices, dtype=np.float64)
    return lambda f: mesh.interpolate(query[:int(len(query) * f)], heights)


def exact_containment(slivers):
    polygon, query = zigzag(), zigzag_queries(10**6)

    def call(fraction):
        # The whole: 32 times over the same points (a broadcast view).
        points = (np.broadcast_to(query, (32, *query.shape)) if fraction == 1
                  else query[:int(32 * len(query) * fraction)])
        return tessarinth.point_in_polygon_convex(points, polygon, exact=True)
    return call


def default_containment(slivers):
    polygon, query = cut_circle(), middle_queries(2 * 10**6)
    return lambda f: tessarinth.point_in_polygon_convex(query[:int(len(query) * f)], polygon)


def convexity(slivers):
    polygon = regular_polygon()
    return lambda f: tessarinth.is_convex_ccw(
        np.broadcast_to(polygon, (int(10**6 * f), *polygon.shape)))


CASES = [mesh_locate, mesh_interpolate, exact_containment, default_containment, convexity]


def check_slow(call):
    """The whole call would take LONG at least: timed on a fraction of it,
    the least of 10^-4, 10^-3... that takes a fifth of a second (less of
    it under a sanitizer's slower pace)."""
    fraction = 1e-4
    while True:
        start = time.monotonic()
        call(fraction)
        took = time.monotonic() - start
        if took >= 0.2 or fraction >= 0.01:
            break
        fraction *= 10
    assert took / fraction >= LONG, f"the slow input takes {took / fraction:.1f} s only"


class SignalAt:
    """Sends signum to this process `delay` s after start(), from a thread
    (a signal is handled on the main thread, whatever thread sends it),
    unless the call has ended by then."""

    def __init__(self, delay, signum=signal.SIGINT):
        self.delay, self.signum = delay, signum
        self.sent = None
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self._send)

    def _send(self):
        if not self.ended.wait(self.delay):
            self.sent = time.monotonic()
            os.kill(os.getpid(), self.signum)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.ended.set()
        self.thread.join()


@pytest.fixture
def handler():
    """Installs handlers for SIGINT for the test, the previous one put back
    after it."""
    previous = signal.getsignal(signal.SIGINT)
    yield lambda function: signal.signal(signal.SIGINT, function)
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.__name__)
@pytest.mark.parametrize("function, expected", [
    (signal.default_int_handler, KeyboardInterrupt),
    (raising, Raised),
], ids=["default handler", "custom handler"])
def test_a_signal_stops_a_long_call(case, function, expected, slivers, handler):
    call = case(slivers)
    check_slow(call)
    handler(function)
    start = time.monotonic()
    with pytest.raises(expected), SignalAt(DELAY) as sender:
        call(1.0)
    caught = time.monotonic()
    assert sender.sent is not None, "the call ended before the signal was sent"
    assert caught - sender.sent < MARGIN
    assert caught - start < DELAY + MARGIN


def test_the_mesh_answers_as_before_after_an_interrupted_query(slivers, handler):
    mesh, vertices = slivers
    query = sliver_queries(2000, seed=9)
    heights = np.linspace(-1, 1, vertices)
    # a few points inside slivers too: the middles of their long edges' ends
    points, triangles = sliver_mesh()
    query[:100] = (points[triangles[:100, 1]] + points[triangles[:100, 2]]) / 2 * 0.999 + (
        points[triangles[:100, 0]] * 0.001)
    found, heights_before = mesh.locate(query), mesh.interpolate(query, heights)
    assert (found[:100] >= 0).all()
    handler(signal.default_int_handler)
    with pytest.raises(KeyboardInterrupt), SignalAt(DELAY):
        mesh.locate(sliver_queries(2 * 10**5))
    assert same_bits(mesh.locate(query), found)
    assert same_bits(mesh.interpolate(query, heights), heights_before)


def on_thread(call):
    """call() on another thread, where no signal handler runs."""
    result = []
    thread = threading.Thread(target=lambda: result.append(call()))
    thread.start()
    thread.join()
    return result[0]


class Ticks:
    """A SIGALRM handler that notes when it ran, every `interval` s (an
    interval timer) while in use."""

    def __init__(self, interval=0.01):
        self.interval, self.times = interval, []

    def __enter__(self):
        self.previous = signal.signal(signal.SIGALRM,
                                      lambda *_: self.times.append(time.monotonic()))
        signal.setitimer(signal.ITIMER_REAL, self.interval, self.interval)
        return self

    def __exit__(self, *exc):
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, self.previous)


def windows(polygon, count):
    """count polygons, each the vertices of `polygon` from the next one on
    (a view of one array of them twice over): a polygon for each point."""
    ring = np.concatenate([polygon, polygon])
    return np.lib.stride_tricks.as_strided(ring, (count, len(polygon), 2),
                                           (ring.strides[0], *ring.strides), writeable=False)


# Calls of most of a second on the slow inputs' smaller forms: each entry
# makes the inputs of `count` items (points, or polygons) and returns the
# call on them; the count is sized to the machine (and to a sanitizer's
# pace) by a call on a few.
def quick_locate(mesh, count):
    return functools.partial(mesh.locate, sliver_queries(count))


def quick_interpolate(mesh, count):
    query, vertices = sliver_queries(count), mesh.points.shape[0]
    heights = np.stack([np.arange(vertices), -np.arange(vertices)], 1).astype(np.float64)
    return lambda: mesh.interpolate(query, heights)


def quick_containment(query, polygon, **kwargs):
    def make(mesh, count):
        points, vertices = query(count), polygon(count)
        return lambda: tessarinth.point_in_polygon_convex(points, vertices, **kwargs)
    return make


def quick_convexity(mesh, count):
    return functools.partial(tessarinth.is_convex_ccw,
                             np.broadcast_to(regular_polygon(), (count, 10**4, 2)))


QUICK = {  # name: (make, items of the call that sizes it)
    "mesh_locate": (quick_locate, 20),
    "mesh_interpolate": (quick_interpolate, 20),
    "exact_containment": (quick_containment(zigzag_queries, lambda count: zigzag(), exact=True),
                          2000),
    "exact_containment_float32": (quick_containment(
        lambda count: middle_queries(count).astype(np.float32),
        lambda count: cut_circle().astype(np.float32), exact=True), 30),
    "default_containment": (quick_containment(middle_queries, lambda count: cut_circle()), 30),
    "default_containment_float32": (quick_containment(
        lambda count: middle_queries(count).astype(np.float32),
        lambda count: cut_circle().astype(np.float32)), 30),
    "containment_per_point_polygons": (quick_containment(
        middle_queries, lambda count: windows(cut_circle(), count)), 10),
    "convexity": (quick_convexity, 100),
}


def sized(make, mesh, count, seconds=1.6):
    """make(mesh, n)'s call, n grown from `count` items until the call takes
    at least half of `seconds` (a call's fixed costs, such as a polygon's
    preparation, make the first guesses short), twice what the test asks of
    it: a second run of the same call can be quicker (warm caches, a
    quieter machine)."""
    for _ in range(8):
        call = make(mesh, count)
        start = time.monotonic()
        call()
        took = time.monotonic() - start
        if took >= seconds / 2:
            break
        count = max(2 * count, int(count * seconds / max(took, 1e-3)))
    return call


@pytest.mark.parametrize("name", QUICK)
def test_handlers_run_while_a_call_works_and_it_answers_as_uninterrupted(name, slivers):
    make, count = QUICK[name]
    call = sized(make, slivers[0], count)
    expected = on_thread(call)
    with Ticks() as ticks:
        start = time.monotonic()
        result = call()
        end = time.monotonic()
    assert same_bits(result, expected)
    # Without a look at the signals during the call, its ticks would make
    # one run of the handler, after it: one gap as long as the call.
    during = [t for t in ticks.times if start <= t <= end]
    assert end - start > 0.4, "too quick a call to tell"
    assert len(during) >= 3
    gaps = np.diff([start, *during, end])
    # The first slice of a call is bounded by its work, before any is
    # timed: under AddressSanitizer each unit of work costs several times
    # more, and that slice longer.
    assert gaps.max() < min(0.6 if UNDER_ASAN else 0.2, (end - start) / 2)


def shuffled_lattice(side):
    x, y = np.meshgrid(np.arange(side, dtype=np.float64), np.arange(side, dtype=np.float64))
    points = np.stack([x.ravel(), y.ravel()], 1)
    corner = np.arange(side * side).reshape(side, side)[:-1, :-1].ravel()
    triangles = np.concatenate([np.stack([corner, corner + 1, corner + side + 1], 1),
                                np.stack([corner, corner + side + 1, corner + side], 1)])
    return points, triangles[np.random.default_rng(0).permutation(len(triangles))]


@pytest.fixture(scope="module")
def lattice():
    """A mesh whose build takes about half a second (its triangles in
    no order of place)."""
    return shuffled_lattice(600)


def test_handlers_run_while_a_mesh_is_built(lattice):
    points, triangles = lattice
    expected = on_thread(lambda: _core.MeshIndex(points, triangles))
    with Ticks() as ticks:
        start = time.monotonic()
        index = _core.MeshIndex(points, triangles)
        end = time.monotonic()
    during = [t for t in ticks.times if start <= t <= end]
    assert end - start > 0.2, "too quick a build to tell"
    assert len(during) >= 3
    # (a build that never looked would be one gap)
    assert np.diff([start, *during, end]).max() < min(0.2, (end - start) / 2)
    assert index.stats() == expected.stats()
    query = np.random.default_rng(1).uniform(-1, 500, (10**4, 2))
    assert same_bits(index.locate(query), expected.locate(query))


@pytest.mark.parametrize("function, expected", [
    (signal.default_int_handler, KeyboardInterrupt),
    (raising, Raised),
], ids=["default handler", "custom handler"])
def test_a_signal_stops_a_mesh_build(lattice, handler, function, expected):
    points, triangles = lattice
    start = time.monotonic()
    _core.MeshIndex(points, triangles)
    whole = time.monotonic() - start
    delay = 0.05
    assert whole > 3 * delay, "too quick a build to tell"
    handler(function)
    start = time.monotonic()
    with pytest.raises(expected), SignalAt(delay) as sender:
        _core.MeshIndex(points, triangles)
    caught = time.monotonic()
    assert sender.sent is not None, "the build ended before the signal was sent"
    # Stopped within the build (whose rest would take longer than this),
    # not after it.
    assert caught - sender.sent < (whole - delay) / 2
