// Keeps the "threads" label honest. ThreadSanitizer runs only the test
// programs labelled "threads", so a program that starts a thread without the
// label would never be checked for data races. In the plain build every test
// program counts the threads it starts (pthread_create is wrapped in
// ThreadGuard.cpp); a test run whose labels lack "threads" and which started
// one fails, naming the fix.
#pragma once

namespace QVTest {

// The number of threads this process has started so far; 0 in the sanitizer
// builds, whose runtimes wrap pthread_create themselves.
unsigned threadsStarted();

// Called by the test programs' main after the tests ran: the exit status,
// turned into a failure when the run started threads without the label.
int checkThreadLabel(int status);

}  // namespace QVTest
