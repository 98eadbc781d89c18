#pragma once

namespace nb {

// The whole start-up sequence and the listener; returns the process exit status.
int runServer(int argc, char** argv);

}  // namespace nb
