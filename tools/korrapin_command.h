// The korrapin command as a function, so that the test programs can run it over test formats.
#pragma once

// Runs the command line argv[1..argc-1]; answers the exit status.
int korrapin_main(int argc, char **argv);
