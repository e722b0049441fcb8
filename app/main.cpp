/*
 * Passes the command line to quillory::run, whose result becomes the exit status.
 */
#include "shell/run.h"

int main(int argc, char** argv) { return quillory::run(argc, argv); }
