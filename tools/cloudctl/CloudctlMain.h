#pragma once
// cloudctl's whole command line: parses it, runs the command, returns the exit status. Its own
// program is only this call; the crash tests build it once more with the crash points armed.
int runCloudctl(int argc, char** argv);
