#pragma once

// The program from start to exit: records, application, logging, font, style
// sheet, the main window and its event loop, then teardown in reverse order.
int runPavona(int argc, char *argv[]);
