// brv_make_deployment <plain-values-file>: writes the cipher settings of a new deployment to standard
// output (see crypto/MakeDeployment.h).
#include <iostream>
#include <string>
#include <vector>

#include "crypto/MakeDeployment.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return brv::MakeDeployment(args, std::cout, std::cerr);
}
