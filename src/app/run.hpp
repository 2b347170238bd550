#pragma once

namespace torvanel::app {

// The program's entry point: serves the one-shot modes or starts the application.
// Returns the process exit code.
int run(int argc, char** argv);

}  // namespace torvanel::app
