/*
 * Hands the arguments to the launcher and returns its exit code.
 */
#include "quillmere/launcher.h"

int main(int argc, char** argv) { return quillmere::launcher::main(argc, argv); }
