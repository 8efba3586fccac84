#include "core/error_report.h"

#include "core/config.h"

namespace talvorin {

std::string ComposeApplicationError(std::string_view description, std::string_view location,
                                    int step) {
  std::string text(description);
  text += "\r\n";
  text += "in ";
  text += location;
  text += " ";
  text += "at line ";
  text += std::to_string(step);
  text += "\r\r";
  text += "Please email screenshot of this message to ";
  text += config::kSupportAddress;
  return text;
}

void ReportApplicationError(Messages& ui, std::string_view description,
                            std::string_view location, int step) {
  ui.MessageBox(ComposeApplicationError(description, location, step), Buttons::kOk,
                Icon::kExclamation, "Application Error");
}

std::string DescribeCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void Procedure::Fail() {
  failed_ = true;
  if (policy_ == OnFailure::kReport) {
    ReportApplicationError(ui_, DescribeCurrentException(), location_, step_);
  }
}

}  // namespace talvorin
