#!/usr/bin/python3
"""One summary line of a ctest run from its JUnit file (ctest --output-junit):

    test_summary.py LABEL RESULTS.xml [--name-skipped]

prints "LABEL: P passed, F failed, S skipped"; with --name-skipped, one
line more per skipped test with the reason GoogleTest gave. Exits 1 when a
test failed or the file is missing (the stage did not run)."""
import sys
import xml.etree.ElementTree as ET


def skip_reason(output):
    # GoogleTest prints "<file>:<line>: Skipped" and the message below it.
    lines = (output or '').splitlines()
    for i, line in enumerate(lines):
        if line.endswith(': Skipped'):
            reason = []
            for text in lines[i + 1:]:
                if text.startswith('[  SKIPPED ]') or not text.strip():
                    break
                reason.append(text.strip())
            return ' '.join(reason) or 'no reason given'
    return 'no reason given'


def main():
    label, path = sys.argv[1], sys.argv[2]
    name_skipped = '--name-skipped' in sys.argv[3:]
    try:
        cases = ET.parse(path).getroot().iter('testcase')
    except (OSError, ET.ParseError):
        print('%s: did not run (no results: its build or set-up failed)' % label)
        return 1
    passed, failed, skipped = 0, [], []
    for case in cases:
        status = case.get('status', '')
        if case.find('failure') is not None or case.find('error') is not None or status == 'fail':
            failed.append(case.get('name'))
        elif case.find('skipped') is not None or status in ('notrun', 'skipped', 'disabled'):
            skipped.append((case.get('name'), skip_reason(case.findtext('system-out'))))
        else:
            passed += 1
    print('%s: %d passed, %d failed, %d skipped' % (label, passed, len(failed), len(skipped)))
    for name in failed:
        print('  failed: %s' % name)
    if name_skipped:
        for name, reason in skipped:
            print('  skipped: %s (%s)' % (name, reason))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
