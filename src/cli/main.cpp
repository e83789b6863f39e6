// conveyor: turns pictures into files a digital camera can show.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

#include "app/Settings.h"
#include "capture/CaptureRequest.h"
#include "cli/ConvertCommand.h"

namespace {

// The window is a program of its own beside this one (so that converting
// from the command line never loads the GUI libraries). It is looked up
// next to this executable only, never on PATH or in the current folder.
int OpenWindow(char** argv) {
  // With an error_code passed in, a failed read of the link is reported in `error` instead of
  // being thrown.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path window =
      (error ? std::filesystem::path(argv[0]).parent_path() : self.parent_path()) /
      "conveyor-window";
  // execv wants a null-terminated array of non-const pointers, hence the cast. The window gets its
  // own name as argv[0] and no other argument.
  char* args[] = {const_cast<char*>("conveyor-window"), nullptr};
  ::execv(window.c_str(), args);
  // Reached only when execv failed, as a successful call replaces this process and does not
  // return.
  std::cerr << "conveyor: cannot open the window: " << window.string() << ": "
            << std::strerror(errno) << "\n";
  return 1;
}

// `conveyor --capture`: the running window captures one picture as its hot
// key would; meant to be bound to a key in the desktop's own settings.
int AskForCapture() {
  using Kind = conveyor::capture::CaptureAnswer::Kind;
  // The capture is made whether or not anyone reads the line we print.
  ::signal(SIGPIPE, SIG_IGN);
  std::string error;
  const auto answer = conveyor::capture::RequestCapture(conveyor::capture::CaptureSocketPath(),
                                                        std::chrono::seconds(30), error);
  // No answer at all is told apart from an answer of kind Failed: here the reason is in `error`,
  // there it comes in the answer's own text.
  if (!answer) {
    std::cerr << "conveyor: cannot capture: " << error << ".\n";
    return 1;
  }
  switch (answer->kind) {
    case Kind::Captured:
      // Only a capture that was made writes to standard output, so a script can read the result
      // there; every refusal goes to standard error with status 1.
      std::cout << answer->text << "\n";
      return 0;
    case Kind::Off:
      std::cerr << "conveyor: capture mode is off: press Start on the Screen Capture page of the "
                   "window first.\n";
      return 1;
    case Kind::Busy:
      std::cerr << "conveyor: a capture is being made; this request was not taken.\n";
      return 1;
    case Kind::Failed:
      // Leaves the switch for the failure report below it, which is the one outcome printed after
      // the switch.
      break;
  }
  std::cerr << "conveyor: the capture failed: " << answer->text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using conveyor::cli::OnError;
  // Tested before the parser is built, so a bare `conveyor` opens the window instead of reaching
  // the help at the end of main.
  if (argc == 1) return OpenWindow(argv);
  CLI::App app{
      "Conveyor turns " CONVEYOR_FORMATS " pictures into camera picture files "
      "(baseline JPEG with a DCF Exif header, named Krvi0001.jpg, ...).\n"
      "Without a command it opens the window: pick pictures, order them, convert them, "
      "and capture the screen.",
      "conveyor"};
  app.set_version_flag("--version", std::string("conveyor ") + CONVEYOR_VERSION);
  bool capture = false;
  app.add_flag("--capture", capture,
               "Make the running window capture one picture, as its hot key does (capture mode "
               "must be on); bind this to a key in your desktop's settings. Prints the file made.");

  conveyor::cli::ConvertOptions options;
  auto* convert =
      app.add_subcommand("convert", "Convert pictures into a folder as a camera would store them");
  // Empty stands for "not given". After parsing, only a non-empty value is moved into the
  // optionals of `options`, so RunConvert can tell when to fall back to the profile.
  std::string destination, size;
  // Each option shows the words it takes, not the parser's own notation.
  convert->add_option("-o,--to", destination, "Destination folder (default: the last one used)")
      ->option_text("FOLDER");
  // The check runs while parsing, so another word such as "800x600" ends as a usage error before
  // RunConvert starts. It is case-sensitive: "AUTO" is refused too.
  convert
      ->add_option("-s,--size", size,
                   "640x480 (every picture, letterboxed); auto (a picture at a camera size "
                   "keeps it, one under 1600x1200 becomes 640x480, one under 2048x1536 "
                   "1600x1200, a larger one 2048x1536); copy (a baseline JPEG copied "
                   "unchanged). Default: the size used last")
      ->check(CLI::IsMember({"640x480", "auto", "copy"}))
      ->option_text("640x480|auto|copy");
  // The transformer replaces the typed word by its enum value and refuses words outside this map.
  // Case is ignored, so "SKIP" gives OnError::Skip.
  const std::map<std::string, OnError> onError = {
      {"ask", OnError::Ask}, {"skip", OnError::Skip}, {"stop", OnError::Stop}};
  convert
      ->add_option("--on-error", options.onError,
                   "When a picture cannot be converted: ask (on a terminal; else skip), skip, stop")
      ->transform(CLI::CheckedTransformer(onError, CLI::ignore_case))
      ->option_text("ask|skip|stop");
  convert->add_flag("--parents", options.parents,
                    "Make the missing folders above the destination too, as mkdir -p (without "
                    "it only the destination's last level is made; the default destination is "
                    "always made whole)");
  convert->add_flag("--dcf", options.dcf,
                    "The destination (--to) is a card, its top or its DCIM folder: write into "
                    "its camera folder, DCIM/1xxKORVI (the one that holds our pictures, else a "
                    "new one, made now), which is the only place a camera shows pictures from");
  convert->add_flag("--eject", options.eject,
                    "Once the batch is done, write out, unmount and power off the card written "
                    "to (needs UDisks2), and say when it may be taken out");
  convert->add_flag("--yes", options.yes,
                    "Agree to leave out a sound memo's copyright note: the one question a memo "
                    "whose WAVE file carries one (an INFO ICOP chunk) asks, since a camera "
                    "sound file has no place for it");
  // The range starts at 1 because 0, the field's initial value, means the option was left out;
  // RunConvert then takes DefaultJobs(). Typing `--jobs 0` is a usage error.
  convert
      ->add_option("-j,--jobs", options.jobs,
                   "Pictures prepared at once on other cores (default: one per core; 1: one at "
                   "a time on one core). The files, numbers and questions are the same either "
                   "way.")
      ->check(CLI::Range(1, 64))
      ->option_text("N (1-64)");
  // Takes any number of values and keeps their order, which becomes the order of the batch. Being
  // required binds only when `convert` is used, so `conveyor --capture` still parses.
  convert
      ->add_option("pictures", options.pictures,
                   "The pictures to convert, in this order; a sound memo after \"=\"")
      ->required()
      ->option_text("PICTURE[=SOUND] ...");
  // These numbers repeat the kExit constants of ConvertCommand.h as text, so a change there must
  // be made here as well.
  convert->footer(
      "Exit status: 0 everything converted; 1 something was not (a picture or a sound memo); "
      "2 usage error (nothing converted, settings unchanged); 3 everything converted but the "
      "card not ejected (--eject); 130 stopped by Ctrl-C, SIGTERM or "
      "a closed terminal (the pictures of the batch are removed again). Pictures whose names "
      "start with \"-\" go after \"--\".");

  try {
    // Help and version requests also leave parse() as a ParseError, not just mistakes.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help, version or error text and returns 0 for the first two. A zero code
    // also keeps the loop below from running, so no hint follows a help text.
    const int code = app.exit(e);
    // A picture whose name starts with "-" reads as an option.
    for (int i = 1; i < argc && code != 0; ++i) {
      const std::string argument = argv[i];
      std::error_code error;
      // What follows "--" is already read as a picture, so the hint would not apply to it.
      if (argument == "--") break;
      // A lone "-" is passed over. The part before the first "=" is looked up, so
      // "-a.jpg=memo.wav" tests "-a.jpg"; without "=" find() gives npos and substr() keeps the
      // whole argument.
      if (argument.size() > 1 && argument[0] == '-' &&
          std::filesystem::exists(argument.substr(0, argument.find('=')), error))
        std::cerr << "conveyor: " << argument
                  << " is a file here; put -- before pictures whose names start with \"-\": "
                     "conveyor convert [OPTIONS] -- "
                  << argument << "\n";
    }
    // The parser library has its own number for each kind of error; they are all folded into 2,
    // the usage status promised in the footer.
    return code == 0 ? 0 : conveyor::cli::kExitUsage;
  }

  if (capture) {
    // A subcommand tests true once it was parsed. Both together, as in `conveyor --capture convert
    // a.jpg`, are refused before either is started.
    if (*convert) {
      std::cerr << "conveyor: --capture goes alone, without a command\n";
      return conveyor::cli::kExitUsage;
    }
    return AskForCapture();
  }
  if (*convert) {
    if (!destination.empty()) options.destination = destination;
    if (!size.empty()) options.size = size;
    // There is no option for the profile. RunConvert loads the settings from this path and saves
    // them back to it.
    options.profile = conveyor::app::DefaultProfilePath("conveyor");
    return conveyor::cli::RunConvert(options);
  }
  // Reached when arguments were parsed without error but asked for neither a capture nor a
  // conversion.
  std::cout << app.help();
  return 0;
}
