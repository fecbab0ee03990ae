/*
 * Hands the process entry point to quillmere::app::main.
 */
#include "quillmere/app/launcher.h"

int main(int argc, char** argv) { return quillmere::app::main(argc, argv); }
