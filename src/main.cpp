// nimbora [config.json]: start-up, in a fixed order, then serve HTTP until stopped.
#include "server/startup.h"

int main(int argc, char** argv) { return nb::runServer(argc, argv); }
