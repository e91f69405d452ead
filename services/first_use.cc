#include "services/first_use.h"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "filemanagers/menu/home_state.h"
#include "host/roles.h"
#include "platform/client/bus_reload.h"
#include "platform/client/services_client.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/output_capture.h"
#include "platform/core/spawn.h"

namespace services {
namespace {

namespace fs = std::filesystem;

// An install copies the add-on and writes a few entries: about a tenth of a second; a minute
// leaves room for a provider that must retire first and a busy machine.
constexpr std::chrono::seconds kSetUpTimeout{60};
constexpr std::size_t kSentenceLimit = 4096;

platform::Error clientError(std::string_view sentence) {
  return {std::string(platform::kServicesClientDomain), 1, std::string(sentence)};
}

// lastLine: the last line of `text` that holds anything, without its newline.
std::string lastLine(const std::string& text) {
  const std::size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const std::size_t newline = text.rfind('\n', end);
  const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end + 1 - start);
}

// installerBesideThisClient: the installer in the Contents/Helpers this client runs from (the
// package's /usr/bin/tonebrook-services leads there); empty for a client outside a host bundle.
fs::path installerBesideThisClient() {
  std::error_code error;
  const fs::path helpers = fs::canonical("/proc/self/exe", error).parent_path();
  if (error || helpers.filename() != "Helpers" || helpers.parent_path().filename() != "Contents") {
    return {};
  }
  return helpers / host::kInstallerProgram;
}

// runInstaller runs `installer --install-addon --if-needed`; its failure sentence, nullopt when
// it set the home up.
std::optional<std::string> runInstaller(const fs::path& installer) {
  platform::OutputCapture errors(kSentenceLimit);
  platform::SpawnOptions options;
  options.arguments = {installer.native(), std::string(host::kInstallAddOnOption), "--if-needed"};
  constexpr int kStandardError = 2;
  options.output = platform::StreamTarget::toDescriptor(kStandardError);
  options.errors = errors.target();
  platform::ChildProcess child = platform::ChildProcess::spawn(options);
  errors.closeWriteEnd();
  const auto deadline = std::chrono::steady_clock::now() + kSetUpTimeout;
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    status = child.waitFor(std::chrono::milliseconds(100));
    errors.collect();
  }
  if (status == 0) return std::nullopt;
  const std::string sentence = lastLine(errors.text());
  return sentence.empty() ? std::string(kSetUpFailedSentence) : sentence;
}

}  // namespace

void prepareHome() {
  const filemanagers::HomeState state = filemanagers::homeStateOf(platform::homeDirectory());
  if (state == filemanagers::HomeState::removedByUser) throw clientError(kRemovedSentence);
  if (!filemanagers::setUpOnFirstUse(state)) return;
  const fs::path installer = installerBesideThisClient();
  std::error_code unreadable;
  if (installer.empty() || !fs::is_regular_file(installer, unreadable)) return;
  std::optional<std::string> failure;
  try {
    failure = runInstaller(installer);
  } catch (const platform::Error& error) {
    failure = error.description();
  }
  if (failure) throw clientError(*failure);
  // The bus started before the set-up wrote the activation file; a bus that does not reload
  // still answers the call, with its own sentence.
  platform::reloadSessionBus();
}

}  // namespace services
