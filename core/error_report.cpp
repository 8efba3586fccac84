/*
 * Builds and delivers the application-error report: the text joins description, location and step,
 * goes to the notices as an error-report notice, and a procedure's failure takes the active
 * exception's text before its policy decides whether to report it.
 */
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

void ReportApplicationError(Notices& notices, std::string_view description,
                            std::string_view location, int step) {
  if (!notices.ShowsErrorReports()) return;
  ++notices.error_reports_shown_;
  RunNotice report;
  report.kind = NoticeKind::kErrorReport;
  report.text = ComposeApplicationError(description, location, step);
  report.description = description;
  report.location = location;
  report.step = step;
  notices.Notify(report);
}

// Rethrows the exception being handled to read it, so this must run inside a catch; anything not
// derived from std::exception gives a fixed text.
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
  ++failures_;
  // Kept even when not reported, so kRemember callers can read it through LastFailure().
  last_failure_ = DescribeCurrentException();
  if (policy_ == OnFailure::kReport) ReportApplicationError(notices_, last_failure_, location_, step_);
}

}  // namespace talvorin
