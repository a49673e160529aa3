/*
 * Runs the application through app_main and exits 0 once it returns.
 */
#include "host/application.hpp"

int main() { orlek::host::app_main(); }
