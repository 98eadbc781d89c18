// render-body: reads a stored body on standard input and writes RenderBody's HTML to standard
// output, to see what a page would show for it.
#include <iostream>
#include <iterator>
#include <string>

#include "body/render/body.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::cerr << "usage: " << argv[0] << " < body.txt\n";
    return 2;
  }
  std::string body{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (std::cin.bad()) {
    std::cerr << "render-body: cannot read standard input\n";
    return 1;
  }
  std::cout << nb::RenderBody(body);
  std::cout.flush();
  return std::cout ? 0 : 1;
}
