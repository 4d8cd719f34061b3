/*
 * Holds the process-wide services pointer and application name, words the standard reports, and
 * supplies the console fallback. GetServices chooses between the installed object and the console
 * one on every call, so a replacement takes effect at the next call. The console's file reports
 * take their text from the functions here, which share ErrorReason for the cause.
 */
#include "framework/core/services.h"

#include <cstdio>
#include <cstring>

namespace framework {
namespace {

Services* g_pServices = nullptr;

// A function-local static is built at first use, so code running during static initialization can
// already set or read the name.
std::string& AppName() {
  static std::string name;
  return name;
}

}  // namespace

const std::string& AfxGetAppName() {
  return AppName();
}

void AfxSetAppName(const std::string& name) {
  AppName() = name;
}

Services& GetServices() {
  static ConsoleServices console;
  return g_pServices != nullptr ? *g_pServices : console;
}

Services* SetServices(Services* services) {
  // Handing back the old pointer lets nested CScopedServices unwind in reverse order; null here
  // means the console default was in use.
  Services* previous = g_pServices;
  g_pServices = services;
  return previous;
}

std::string ErrorReason(int error_number) {
  // The framework's own numbers are tested first because strerror has no text for them.
  if (error_number == kErrorNotRegularFile)
    return "Not a regular file";
  if (error_number == kErrorReadOnlyFile)
    return "The file is read-only";
  // Zero means no cause was recorded; strerror(0) would describe success instead.
  return error_number != 0 ? std::string(std::strerror(error_number))
                           : std::string("Unknown error");
}

std::string SaveChangesText(const std::string& title) {
  return "Save changes to " + title + "?";
}

std::string OpenFailureText(const std::string& path, int error_number) {
  return "Cannot open the document \"" + path + "\".\n" + ErrorReason(error_number) + ".";
}

std::string FileErrorText(const std::string& path, int error_number) {
  return "An error occurred while writing \"" + path + "\".\n" + ErrorReason(error_number) + ".";
}

int ConsoleServices::AppMessageBox(const std::string& text, unsigned type) {
  std::fprintf(stderr, "%s\n", text.c_str());
  // The low four bits hold the button set: MB_YESNOCANCEL | MB_ICONEXCLAMATION is 0x33, which
  // masks to 3. Nobody can answer here, so such a question counts as cancelled.
  return (type & 0xF) == MB_YESNOCANCEL ? IDCANCEL : IDOK;
}

int ConsoleServices::MessageBox(const std::string& text, const std::string& caption,
                                unsigned type) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return (type & 0xF) == MB_YESNOCANCEL ? IDCANCEL : IDOK;
}

void ConsoleServices::ReportOpenFailure(const std::string& path, int error_number) {
  std::fprintf(stderr, "%s\n", OpenFailureText(path, error_number).c_str());
}

void ConsoleServices::ReportFileError(const std::string& path, int error_number) {
  std::fprintf(stderr, "%s\n", FileErrorText(path, error_number).c_str());
}

}  // namespace framework
