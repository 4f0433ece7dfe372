// fdbps_driver as a program of its own (fdbps_driver.h).
#include <stdio.h>

#include "fdbps_driver.h"

int main(int argc, char **argv) { return fvtest::fdbpsDriverRun(argc, argv, stdout); }
