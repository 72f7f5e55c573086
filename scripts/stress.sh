#!/usr/bin/env bash
# Runs chosen tests many times at once under load, in the plain and the
# sanitizer builds that exist; see scripts/stress.py --help.
#   scripts/stress.sh 'FtpQueue\.|FtpHistory'            # 20 runs each, every build
#   scripts/stress.sh -n 50 -b build-asan 'UserStoreTest\.'
exec /usr/bin/python3 "$(dirname "$0")/stress.py" "$@"
