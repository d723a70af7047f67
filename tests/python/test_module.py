from quorrindel import _lowlevel


def test_imports():
    assert _lowlevel.__name__ == "quorrindel._lowlevel"
