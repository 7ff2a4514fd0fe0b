/*
 * Passes the command line to quorbel::Quorbel and returns its exit status.
 */
#include "app/Quorbel.h"

int main(int argc, char** argv) { return quorbel::Quorbel(argc, argv); }
