/*
 * Hands the command line over and exits with run's result.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return torvanel::app::run(argc, argv); }
