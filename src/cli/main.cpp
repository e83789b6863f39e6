// conveyor: turns JPEG and BMP pictures into files a digital camera can show.
#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{
      "Conveyor turns JPEG and BMP pictures into camera picture files "
      "(baseline JPEG with a DCF Exif header, named Krvi0001.jpg, ...).",
      "conveyor"};
  app.set_version_flag("--version", std::string("conveyor ") + CONVEYOR_VERSION);
  CLI11_PARSE(app, argc, argv);

  std::cout << app.help();
  return 0;
}
