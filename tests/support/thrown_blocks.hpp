#pragma once
// A block that throws inside queued work (the main loop, a serial queue,
// background work) is logged by the program, which goes on: right for a user,
// but a test in which the program threw would pass. The test programs' main
// watches for such throws, and a test fails at its end when one happened that
// it did not say it expects.

#include <string>
#include <vector>

namespace quor::testing {

// Declares that, in the running test, a queued block throws an exception whose
// message contains `message`. The test fails at its end if none did; a block
// that throws anything else still fails it.
void expectQueuedBlockThrows(std::string message);

// Fails the running test once for each block that threw without being
// expected and once for each expected throw that did not happen, then forgets
// both. The watch calls it at each test's end.
void checkThrownBlocks();

// Starts the watch: installs the program's thrown-block observer and a test
// listener that checks at each test's end. The test programs' main calls it
// once, before the tests run.
void watchThrownBlocks();

// The throws no test has answered for yet (a block that threw after the last
// test ended), as "<where>: <what>" lines; empties the record.
std::vector<std::string> takeUnansweredThrownBlocks();

}  // namespace quor::testing
