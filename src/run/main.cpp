/*
 * Hands the arguments to jex_main, whose result becomes the exit status.
 */
#include "run/driver.h"

int main(int argc, char** argv) { return jex_main(argc, argv); }
