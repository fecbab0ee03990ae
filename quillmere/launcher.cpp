#include "quillmere/launcher.h"

#include <iostream>

#include "quillmere/server/frame.h"

namespace quillmere::launcher {
int main(int, char**) {
  server::Server s(server::routes(), {"127.0.0.1", 8765, 8});
  std::cout << "port " << s.bind() << std::endl;
  s.listen();
  return 0;
}
}  // namespace quillmere::launcher
