import os

import hypothesis
import pytest

from tessarinth import _ufuncs

# The differential tests explore more under CI, where time is budgeted.
hypothesis.settings.register_profile("ci", max_examples=3000, deadline=None)
hypothesis.settings.register_profile("dev", max_examples=300, deadline=None)
# A deliberately broken build (.ci/mutants.sh) only has to be caught.
# Shrinking its counterexample, where every step calls the Fraction oracle,
# can take many minutes and tells nobody anything.
hypothesis.settings.register_profile(
    "mutants", max_examples=300, deadline=None,
    phases=[hypothesis.Phase.explicit, hypothesis.Phase.reuse, hypothesis.Phase.generate])
hypothesis.settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "dev"))


@pytest.fixture(scope="module", params=_ufuncs._available_isas())
def isa(request):
    """Each instruction set whose loops this CPU can run, in turn: a test
    that takes it runs once per set, with those loops in use."""
    previous = _ufuncs._set_isa(request.param)
    yield request.param
    _ufuncs._set_isa(previous)
