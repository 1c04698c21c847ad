import importlib.machinery
import importlib.util
import os
import pathlib

import pytest
from hypothesis import HealthCheck, settings

# No property test depends on the machine's speed: no per-example deadline, and no
# health check on how fast examples are generated (both measure wall-clock time,
# which a busy machine stretches).
UNTIMED = {"deadline": None, "suppress_health_check": [HealthCheck.too_slow]}
settings.register_profile("untimed", **UNTIMED)
# CI runs the property tests with a fixed seed, so a run is reproducible and a
# landing never depends on the draw; local runs keep exploring new examples.
settings.register_profile("ci", derandomize=True, **UNTIMED)
settings.load_profile("ci" if os.environ.get("CI") else "untimed")


def build_report():
    """The library versions the module was built with and runs with, in one line."""
    import unicodedata

    import vellumcrest_core

    info = vellumcrest_core._build_info

    def pair(name):
        built, running = info[name], info.get(name + "_runtime", info[name])
        return built if built == running else f"{built} (running {running})"

    return (
        f"vellumcrest_core built with {info['compiler']}: Crypto++ {pair('cryptopp')}, ICU {pair('icu')}"
        f" (Unicode {pair('unicode')}), libsecp256k1 {info['secp256k1']}, fast dot products on {info['vector_unit']};"
        f" Python's unicodedata has Unicode {unicodedata.unidata_version}"
    )


def pytest_report_header(config):
    return build_report()


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    # A quiet run (-q) shows no header: name the libraries next to the results, so a
    # known-answer vector that fails on another machine points at the one that moved.
    if config.get_verbosity() < 0:
        terminalreporter.write_line(build_report())


@pytest.fixture(scope="session")
def probe():
    """The test-only module built from the same frame code (never shipped)."""
    directory = os.environ.get("VC_PROBE_DIR")
    if not directory:
        # The test scripts set VC_REQUIRE_PROBE: there a missing probe fails every probe test
        # instead of dropping them unnoticed.
        if os.environ.get("VC_REQUIRE_PROBE"):
            pytest.fail("VC_PROBE_DIR is not set, and VC_REQUIRE_PROBE asks for the probe tests")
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

