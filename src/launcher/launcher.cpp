/*
 * Hands the command line, without the program name, to the application.
 */
#include <string_view>
#include <vector>

#include "host/application.hpp"

int main(int argc, char** argv) {
  // With argc at 0 there is no name to skip.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  orlek::host::app_main(orlek::host::launch_options_from(arguments));
}
