#include "services/client_texts.h"

#include "exchange/formats.h"

namespace services {
namespace {

std::string files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

}  // namespace

std::string acceptedSentence(std::string_view format, std::size_t count) {
  return "Tonebrook is converting " + files(count) + " to " +
         FinderConversion::shownNameOf(format) +
         (count == 1 ? "; the output goes beside its input."
                     : "; each output goes beside its input.");
}

NotificationTexts acceptedTexts(std::string_view format, std::size_t count,
                                const std::optional<std::string>& leftOut) {
  NotificationTexts texts{"Converting to " + FinderConversion::shownNameOf(format),
                          "Tonebrook is converting " + files(count) + "."};
  if (leftOut) texts.body += "\n" + *leftOut;
  return texts;
}

NotificationTexts failureTexts(const std::string& sentences) {
  return {"Tonebrook could not convert", sentences};
}

}  // namespace services
