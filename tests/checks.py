"""What the test scripts share: their expectations and the JSON lines the
programs print and write.

A script that goes on after a failure, to show every failure of a run, uses
expect() and ends with failures; one that stops at the first takes
raising(ItsError). Both are imported with this folder on sys.path:

    sys.path.insert(0, os.path.join(HERE, ".."))
    from checks import expect, failures, json_lines  # noqa: E402
"""
import json

# The failed expectations of this run, in order.
failures = []


def expect(condition, message):
    """Counts a failed expectation and says it at once; returns condition, so
    that a caller can skip what depends on it."""
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def raising(error):
    """An expect() that raises error(message) at the first failure."""
    def expect_or_raise(condition, message):
        if not condition:
            raise error(message)
        return condition
    return expect_or_raise


def json_lines(text):
    """The objects of JSON lines in text (str or bytes), blank lines passed
    over; a line that is no JSON is a failed expectation."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    objects = []
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            objects.append(json.loads(line))
        except ValueError:
            expect(False, "not a JSON line: %r" % line)
    return objects


def read_json_lines(path):
    """The objects of the JSON lines in the file at path."""
    with open(path, encoding="utf-8") as f:
        return json_lines(f.read())


def exit_status(passed):
    """What a script that went on after failures ends with: 1 with their
    count, or 0 with what passed."""
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("PASS: " + passed)
    return 0
