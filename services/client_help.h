#pragma once

#include <string>
#include <vector>

// The help of `tonebrook-services`, printed on standard output for "--help" or "-h" (exit
// status 0): the usage lines, what the program does, and a line for every option.
namespace services {

// clientHelp: the help text; the formats come from the format table.
std::string clientHelp();

// asksForHelp: the first argument after the program path is "--help" or "-h".
inline bool asksForHelp(const std::vector<std::string>& arguments) {
  return !arguments.empty() && (arguments.front() == "--help" || arguments.front() == "-h");
}

}  // namespace services
