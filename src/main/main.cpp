// orvanta-solution: the desktop host.
#include "app.h"

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Copies every argument, argv[0] included, into strings, then runs the App.
    auto app = std::make_shared<orvanta::App>(std::vector<std::string>(argv, argv + argc));
    app->run();
}
