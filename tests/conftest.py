import os

import hypothesis
import pytest

from support.isas import MESH_ISAS
from tessarinth import _core

# The differential tests explore more under CI, where time is budgeted:
# every property runs once per instruction set, and drawing its arrays
# costs more than the calls, so 1,000 examples each keeps the step within
# its share of CI on two cores.
hypothesis.settings.register_profile("ci", max_examples=1000, deadline=None)
hypothesis.settings.register_profile("dev", max_examples=300, deadline=None)
# Under the sanitizers every call is several times slower; the inputs that
# reach each memory path are few (layouts, sizes, special values).
hypothesis.settings.register_profile("instrumented", max_examples=100, deadline=None)
# The suite run again on built artefacts (another CPython, the released
# wheel) checks the artefact, not the arithmetic that the main run explored.
hypothesis.settings.register_profile("artefact", max_examples=30, deadline=None)
# A deliberately broken build (.ci/mutants.sh) only has to be caught.
# Shrinking its counterexample, where every step calls the Fraction oracle,
# can take many minutes and tells nobody anything.
hypothesis.settings.register_profile(
    "mutants", max_examples=300, deadline=None,
    phases=[hypothesis.Phase.explicit, hypothesis.Phase.reuse, hypothesis.Phase.generate])
hypothesis.settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "dev"))


@pytest.fixture(scope="module", params=_core._available_isas())
def isa(request):
    """Each instruction set whose loops this CPU can run, in turn: a test
    that takes it runs once per set, with those loops in use."""
    previous = _core._set_isa(request.param)
    yield request.param
    _core._set_isa(previous)


@pytest.fixture(scope="module", params=MESH_ISAS)
def mesh_isa(request):
    """Each instruction set whose mesh queries this CPU can run, in turn: a
    test that takes it (every test of tests/mesh/ does) runs once per set,
    with those queries in use."""
    previous = _core._set_isa(request.param)
    yield request.param
    _core._set_isa(previous)


@pytest.fixture(scope="module")
def client(request):
    """A dask client of a cluster of two worker processes on this machine."""
    distributed = pytest.importorskip("distributed")
    # Loopback only, no dashboard: nothing listens beyond this machine.  The
    # scheduler serves its health and metrics pages all the same, on port
    # 8787 unless told otherwise, and a second cluster on this machine would
    # then get a warning (an error here): a free loopback port it is.
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, worker_dashboard_address=None,
        scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"})
    request.addfinalizer(cluster.close)
    client = distributed.Client(cluster, timeout=60)
    request.addfinalizer(client.close)
    return client
