"""The private record of the library versions the module was built and runs with."""
import re

import vellumcrest_core as vc

VERSION = re.compile(r"\d+(\.\d+)+")


def test_build_info_names_every_library():
    info = dict(vc._build_info)
    assert list(info) == [
        "compiler",
        "cryptopp",
        "cryptopp_runtime",
        "icu",
        "icu_runtime",
        "unicode",
        "unicode_runtime",
        "secp256k1",
        "vector_unit",
    ]
    assert info.pop("vector_unit") in ("avx512f", "avx2", "baseline")
    for name, version in info.items():
        assert isinstance(version, str)
        if name != "compiler":
            assert VERSION.fullmatch(version), (name, version)
    # ICU's symbols carry its major version, so the loaded library is the major built against.
    assert info["icu_runtime"].split(".")[0] == info["icu"].split(".")[0]
