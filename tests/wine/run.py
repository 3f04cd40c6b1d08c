"""Lists or runs the Wine test cases: `run.py --list`, `run.py frame.FrameTest.test_x`."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def modules():
    return sorted(f[len("test_"):-3] for f in os.listdir(HERE) if f.startswith("test_") and f.endswith(".py"))


def cases():
    loader = unittest.TestLoader()
    for m in modules():
        suite = loader.loadTestsFromName("test_" + m)
        for group in suite:
            for test in group:
                cls, method = test.id().split(".")[1:]
                yield "%s.%s.%s" % (m, cls, method)


def main(argv):
    if argv == ["--list"]:
        for c in cases():
            print(c)
        return 0
    if len(argv) != 1:
        print("usage: run.py --list | run.py MODULE.CLASS.METHOD", file=sys.stderr)
        return 2
    m, rest = argv[0].split(".", 1)
    suite = unittest.TestLoader().loadTestsFromName("test_%s.%s" % (m, rest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
