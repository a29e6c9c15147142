/*
 * Hands the command line to ProcessMain and returns its exit code.
 */
#include "cli/entry.h"

int main(int argc, char** argv) { return kelvo::launcher::ProcessMain(argc, argv); }
