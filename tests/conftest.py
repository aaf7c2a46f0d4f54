import os

import hypothesis

# The differential tests explore more under CI, where time is budgeted.
hypothesis.settings.register_profile("ci", max_examples=3000, deadline=None)
hypothesis.settings.register_profile("dev", max_examples=300, deadline=None)
hypothesis.settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "dev"))
