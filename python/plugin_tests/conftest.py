"""Tests of the pytest plugin: each runs pytest on a small test file in a subprocess
(pytester), which starts its own emulator through the plugin. Needs PYTHONPATH with the
package, ZEBB610USB_LIBRARY and ZEB_SIM_RUN (set by CMake)."""
import os
import sys

import pytest

pytest_plugins = ["pytester"]

# The plugin, as a source tree without an installed entry point needs it.
PLUGIN_ARGS = ("-p", "zebb610usb.pytest_plugin", "-p", "no:cacheprovider")
EXAMPLE_SUITE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "bench_suite")


@pytest.fixture
def run_bench(pytester):
    """Runs pytest with the plugin on the pytester folder, in a new process."""
    def run(*args):
        return pytester.runpytest_subprocess(*PLUGIN_ARGS, *args, timeout=240)
    return run


@pytest.fixture
def sim_run():
    path = os.environ.get("ZEB_SIM_RUN")
    if not path:
        pytest.skip("ZEB_SIM_RUN is not set")
    return path


@pytest.fixture
def python():
    return sys.executable
