import importlib.machinery
import importlib.util
import os
import pathlib

import pytest
from hypothesis import settings

# CI runs the property tests with a fixed seed, so a run is reproducible and a
# landing never depends on the draw; local runs keep exploring new examples.
settings.register_profile("ci", derandomize=True, deadline=None)
if os.environ.get("CI"):
    settings.load_profile("ci")


@pytest.fixture(scope="session")
def probe():
    """The test-only module built from the same frame code (never shipped)."""
    directory = os.environ.get("VC_PROBE_DIR")
    if not directory:
        pytest.skip("VC_PROBE_DIR is not set (scripts/test.sh builds the probe)")
    candidates = sorted(pathlib.Path(directory).glob("vc_frame_probe*.so")) + sorted(
        pathlib.Path(directory).glob("vc_frame_probe*.pyd")
    )
    if not candidates:
        pytest.fail(f"no probe module in {directory}")
    loader = importlib.machinery.ExtensionFileLoader("vc_frame_probe", str(candidates[0]))
    module_spec = importlib.util.spec_from_file_location("vc_frame_probe", candidates[0], loader=loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module

