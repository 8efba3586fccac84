#include "app/cli.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "pipeline/presentation_reader.h"

namespace talvorin {
namespace {

constexpr std::string_view kUsage =
    "Usage: talvorin                 open the window\n"
    "       talvorin text FILE...    print the text that would be spoken\n"
    "       talvorin --help | --version\n";

int RunText(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  if (files.empty()) {
    err << "talvorin text: no file given\n" << kUsage;
    return 2;
  }
  int status = 0;
  bool first = true;
  for (const std::string& file : files) {
    try {
      const std::string text = ReadPresentationText(file);
      // Texts of several files are separated by a line feed; a single
      // file's text is printed byte for byte as extracted.
      if (!first) out << '\n';
      first = false;
      out << text;
      out.flush();
    } catch (const std::exception& e) {
      err << "talvorin text: " << e.what() << '\n';
      status = 1;
    }
  }
  return status;
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& command = args.front();
  if (command == "--help" || command == "-h") {
    out << kUsage;
    return 0;
  }
  if (command == "--version") {
    out << "talvorin " << config::kVersion << '\n';
    return 0;
  }
  if (command == "text") {
    std::vector<std::string> files(args.begin() + 1, args.end());
    if (!files.empty() && files.front() == "--") files.erase(files.begin());
    return RunText(files, out, err);
  }
  err << "talvorin: unknown command '" << command << "'\n" << kUsage;
  return 2;
}

}  // namespace talvorin
