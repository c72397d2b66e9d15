#pragma once

namespace lumetra::shell {

// Parses the command line, starts the shell (or serve mode) and runs the event loop.
int runApplication(int argc, char** argv);

} // namespace lumetra::shell
