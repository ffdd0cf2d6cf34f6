#pragma once

// The command-line program's start-up, in the window's order: the at-exit
// manager, the record types, the application, the logger; then one run.
int runGet(int argc, char *argv[]);
