/*
 * Composes the sentences the client prints or shows itself. acceptedSentence names the file count,
 * the shown format name and where the outputs go, by the settings' output location. The
 * notification helpers build summary and body pairs. realCause replaces the provider's not-started
 * sentence with the state root's writability problem when platform::whyNotWritable names one.
 */
#include "services/client_texts.h"

#include "exchange/formats.h"
#include "platform/client/services_client.h"
#include "platform/core/folder_access.h"
#include "platform/core/log.h"

namespace services {
namespace {

// files(1) gives "1 file" and files(0) gives "0 files".
std::string files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

}  // namespace

std::string acceptedSentence(std::string_view format, std::size_t count,
                             const settings::Settings& chosen, bool inChosenFolders) {
  const bool one = count == 1;
  std::string place;
  switch (chosen.outputLocation()) {
    case settings::OutputLocation::beside:
      place = one ? "the output goes beside its input" : "each output goes beside its input";
      break;
    case settings::OutputLocation::subfolder:
      // With every file from a chosen folder, the wording names the folder's tree. Otherwise each
      // output's subfolder sits beside its input, and a single file reads "the" rather than
      // "each".
      place = inChosenFolders
                  ? (one ? "the output goes in a “" : "the outputs go in a “") +
                        platform::shownText(chosen.subfolder()) +
                        "” folder in the chosen folder, in its tree"
                  : (one ? "the output goes in the “" : "each output goes in a “") +
                        platform::shownText(chosen.subfolder()) + "” folder beside its input";
      break;
    case settings::OutputLocation::folder:
      place = (one ? "the output goes in " : "the outputs go in ") +
              platform::shownText(chosen.folder().string());
      break;
  }
  // For three files beside their inputs: "Tonebrook is converting 3 files to <shown name>; each
  // output goes beside its input."
  return "Tonebrook is converting " + files(count) + " to " +
         FinderConversion::shownNameOf(format) + "; " + place + ".";
}

std::string realCause(const std::string& failure, const std::filesystem::path& root) {
  // Only the exact not-started sentence is looked into; any other failure is returned unchanged.
  if (failure != platform::kNotStartedSentence) return failure;
  const std::optional<std::string> why = platform::whyNotWritable(root);
  // When whyNotWritable names no cause, the original sentence is kept.
  if (!why) return failure;
  return "Tonebrook cannot write its queue in " + platform::shownText(root.string()) + " (" + *why +
         ").";
}

NotificationTexts acceptedTexts(std::string_view format, std::size_t count,
                                const std::optional<std::string>& leftOut) {
  NotificationTexts texts{"Converting to " + FinderConversion::shownNameOf(format),
                          "Tonebrook is converting " + files(count) + "."};
  // What was left out goes on a line of its own after the body.
  if (leftOut) texts.body += "\n" + *leftOut;
  return texts;
}

NotificationTexts failureTexts(const std::string& sentences) {
  return {"Tonebrook could not convert", sentences};
}

}  // namespace services
