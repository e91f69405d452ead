// tonebrook-services: the Services menu of this desktop. Sends the chosen files and folders'
// audio files to the conversion service, in calls of at most 16 files, and reports the outcome:
// exit 0, or the sentences and exit 1; with --wait, each output or failure once converted.
#include <algorithm>
#include <clocale>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "exchange/constants.h"
#include "exchange/records.h"
#include "platform/client/desktop_files.h"
#include "platform/client/services_client.h"
#include "platform/core/error.h"
#include "platform/core/log.h"
#include "platform/linux/launch.h"
#include "platform/notifications/notification.h"
#include "services/batches.h"
#include "services/client_arguments.h"
#include "services/client_help.h"
#include "services/client_texts.h"
#include "services/first_use.h"
#include "services/host_gone.h"
#include "services/outcome_report.h"
#include "services/request_tracker.h"
#include "services/selection.h"
#include "settings/library_outputs.h"
#include "settings/settings_file.h"

namespace {

void notify(bool wanted, const services::NotificationTexts& texts, bool failure,
            bool quiet = false) {
  if (wanted) {
    platform::DesktopNotification notification{texts.summary, texts.body, failure, {}};
    notification.quiet = quiet;
    platform::showNotification(notification);
  }
}

// say prints one text on `stream` as a terminal may show it.
void say(std::ostream& stream, std::string_view text) {
  stream << platform::shownText(text) << "\n" << std::flush;
}

// asksToNotify: --notify among the leading options, for a failure before they are read.
bool asksToNotify(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--notify") return true;
    if (!argument.starts_with("--") || argument == "--") return false;
  }
  return false;
}

// waitAndReport waits for the sent requests to end and prints their outcome; true when every
// file was converted.
bool waitAndReport(const std::vector<services::SentRequest>& sent) {
  const services::OutcomeReport report =
      services::reportOf(sent, services::waitForEnds(FinderConversion::stateRoot(), sent));
  for (const std::string& output : report.outputs) std::cout << output << "\n";
  std::cout << std::flush;
  for (const std::string& problem : report.problems) std::cerr << problem << "\n";
  std::cerr << std::flush;
  return report.everyFileConverted;
}

// outputsIn: where the outputs of a chosen folder go with `chosen`, to be left out of its walk.
services::OutputsPlace outputsIn(const settings::Settings& chosen) {
  return [chosen](const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> places;
    if (chosen.outputLocation() == settings::OutputLocation::folder && !chosen.folder().empty()) {
      places.push_back(chosen.folder());
    }
    if (std::optional<std::filesystem::path> root = settings::treeRootFor(folder, chosen)) {
      places.push_back(*root);
    }
    return places;
  };
}

// folderTexts: the chosen folders of `count` files of `selection` from `first`, as sent.
std::vector<std::string> folderTexts(const services::Selection& selection, std::size_t first,
                                     std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t index = first; index < first + count; ++index) {
    const std::optional<platform::Url>& folder = selection.chosenFolders.at(index);
    texts.push_back(folder ? folder->text() : std::string());
  }
  return texts;
}

int convert(const services::ClientArguments& arguments) {
  const settings::Settings chosen =
      settings::loadSettings(settings::settingsPath(), [](std::string_view) {});
  const services::Selection selection = services::expandSelection(
      arguments.files, platform::isAudioFile, platform::isOtherThanMedia, outputsIn(chosen));
  if (selection.files.empty()) {
    throw platform::Error(std::string(platform::kServicesClientDomain), 1,
                          std::string(services::kNoAudioSentence));
  }
  // What was left out is said once, beside what is converted: never as a failure.
  std::optional<std::string> leftOut = services::notMediaSentence(selection);
  if (const std::optional<std::string> inFolders = services::leftOutSentence(selection)) {
    leftOut = leftOut ? *leftOut + "\n" + *inFolders : *inFolders;
  }
  if (leftOut) say(std::cerr, *leftOut);
  // A home not set up yet is set up now, as the login would; one the user took the add-on out
  // of is said so, rather than a call that can only fail.
  services::prepareHome();

  std::optional<services::RequestTracker> tracker;
  if (arguments.wait) tracker.emplace(FinderConversion::stateRoot());
  std::vector<services::SentRequest> sent;
  // The provider the bus starts from the home's add-on, to say which library it lacks if it
  // cannot start.
  const std::filesystem::path provider =
      platform::bundleExecutable(FinderConversion::servicesRoot() / FinderConversion::serviceName)
          .value_or(std::filesystem::path());
  std::size_t sentFiles = 0;
  const services::Sending sending = services::sendInBatches(
      selection.files,
      [&](const std::vector<platform::Url>& batch) {
        platform::callServices({.files = batch,
                                .chosenFolders = folderTexts(selection, sentFiles, batch.size()),
                                .userData = arguments.userData,
                                .provider = provider});
        sentFiles += batch.size();
        sent.push_back({batch, tracker ? tracker->identify(batch) : std::nullopt});
      },
      FinderConversion::kMaximumInputs);
  tracker.reset();

  if (sending.failure) {
    // A host that is gone answers with a bookmark error naming a URL; the user is told what is
    // missing instead, and the home stops offering what can only fail.
    const std::string failure = services::takeOutIfHostGone().value_or(
        services::realCause(*sending.failure, FinderConversion::stateRoot()));
    std::string sentences = failure;
    say(std::cerr, failure);
    if (auto partial = services::partialSentence(sending, selection.files.size())) {
      say(std::cerr, *partial);
      sentences += "\n" + *partial;
    }
    notify(arguments.notify, services::failureTexts(sentences), true);
  } else {
    // With --wait, standard output holds the outputs alone. The converter logs what in the
    // settings it cannot use; here they only say where the outputs go.
    say(arguments.wait ? std::cerr : std::cout,
        services::acceptedSentence(
            arguments.userData, selection.files.size(), chosen,
            std::all_of(selection.chosenFolders.begin(), selection.chosenFolders.end(),
                        [](const auto& folder) { return folder.has_value(); })));
    // The converter shows the work's progress and outcome itself; the client's own notice is
    // only for what it left out of the selection.
    notify(arguments.notify && leftOut.has_value(),
           services::acceptedTexts(arguments.userData, selection.files.size(), leftOut), false,
           true);
  }
  const bool converted = arguments.wait && !sent.empty() ? waitAndReport(sent) : true;
  return !sending.failure && converted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (services::asksForHelp(arguments)) {
    std::cout << services::clientHelp() << std::flush;
    return std::cout ? 0 : 1;
  }
  // Folders are listed in the order of the user's language, as the file managers list them.
  std::setlocale(LC_COLLATE, "");  // NOLINT(concurrency-mt-unsafe): before any thread starts
  try {
    return convert(services::parseClientArguments(arguments, std::filesystem::current_path()));
  } catch (const platform::Error& error) {
    say(std::cerr, error.description());
    notify(asksToNotify(arguments), services::failureTexts(error.description()), true);
  } catch (const std::exception& error) {
    say(std::cerr, error.what());
    notify(asksToNotify(arguments), services::failureTexts(error.what()), true);
  }
  return 1;
}
