/*
 * Passes the process arguments to run_builder and exits with its code.
 */
#include "app.hpp"

int main(int argc, char** argv) { return pack_builder::run_builder(argc, argv); }
