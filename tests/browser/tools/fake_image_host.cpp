// The remote image host's fake as a process for the browser journeys: prints its port on the
// first line, then serves until standard input closes. Its object links point back at itself,
// so a stored picture is fetched from loopback.
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/fake_image_host.h"

int main() {
  nb::testing::FakeImageHost host;
  const std::string stored = host.base() + "/put/up-1";
  host.setObjectLinks(nb::Value{{"url", stored}, {"thumb_200_url", stored}, {"expires_in", 900}});
  std::cout << host.port() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
