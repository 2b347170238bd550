#pragma once
// The headless wait for the end. A stop signal (SIGINT, SIGTERM, SIGHUP), in whichever thread
// it lands (libraries start threads before main, so no signal mask can cover them all), or an
// exit request writes one byte to a pipe that the wait reads; once the wait has ended, a
// second stop signal ends the process at once. One per process.
namespace torvanel::app {

struct StopCause {
  int signal = 0;     // 0: an exit request
  int exit_code = 0;  // the request's code (0 after a signal)
};

// Creates the pipe and takes the stop signals; false when the pipe cannot be made.
bool install_stop_wait();
// An exit request, from any thread: ends the wait with `code`.
void request_stop(int code);
// Blocks until the first stop signal or exit request.
StopCause wait_for_stop();

}  // namespace torvanel::app
