#include <iostream>
#include <string_view>
#include <vector>

#include "main/entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return app::run_player(args, std::cout, std::cerr);
}
