// Makes skipped tests visible. Under CI a skipped test counts as passed (its
// exit status is 0), so each program reports every test it skipped, with the
// reason, to the file QV_SKIP_REPORT names; test.sh lists them after the run
// and holds them against the skips CI allows (.ci/allowed-skips.txt).
#pragma once

namespace QVTest {

// Adds the listener that writes the report; a no-op without QV_SKIP_REPORT.
// Call after InitGoogleTest, before RUN_ALL_TESTS.
void reportSkippedTests();

}  // namespace QVTest
