/*
 * Program entry point: passes the arguments to the service's Main, which never returns.
 */
#include "zel-proc/service.hpp"

int main(int argc, char** argv) { zel::zelproc::Main(argc, argv); }
