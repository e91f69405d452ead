// The Services menu's side of the conversion service: one Convert call over the session bus.
#include "platform/client/services_client.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/log.h"
#include "platform/core/missing_library.h"
#include "platform/core/services_names.h"
#include "platform/core/unicode.h"
#include "platform/linux/bus_handles.h"

namespace platform {
namespace {

constexpr std::string_view kNoBusSentence =
    "The desktop session bus cannot be reached, so the conversion service is unavailable.";
constexpr std::string_view kNotInstalledSentence =
    "The Tonebrook conversion service is not installed. Install the add-on from Tonebrook and "
    "try again.";
constexpr std::string_view kNoAnswerSentence =
    "The Tonebrook conversion service did not answer in time.";
constexpr std::string_view kUnreachableSentence =
    "The Tonebrook conversion service could not be reached.";

Error clientError(std::string_view sentence) {
  return Error(std::string(kServicesClientDomain), 1, std::string(sentence));
}

using bus::BusPtr;
using bus::ErrorSlot;
using bus::MessagePtr;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// sentenceFor turns a bus error into the sentence the user sees.
std::string sentenceFor(const sd_bus_error& error, int result) {
  const std::string_view name = error.name != nullptr ? error.name : "";
  if (name == std::string_view(kServicesFailedError))
    return error.message != nullptr ? error.message : "";
  if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER) {
    return std::string(kNotInstalledSentence);
  }
  if (startsWith(name, "org.freedesktop.DBus.Error.Spawn.")) {
    return std::string(kNotStartedSentence);
  }
  if (name == SD_BUS_ERROR_TIMEOUT || name == SD_BUS_ERROR_NO_REPLY ||
      name == "org.freedesktop.DBus.Error.TimedOut" || result == -ETIMEDOUT) {
    return std::string(kNoAnswerSentence);
  }
  return std::string(kUnreachableSentence);
}

void check(int result) {
  if (result < 0) throw clientError(kUnreachableSentence);
}

// appendTexts writes one {sv} entry of the pasteboard: `key` and an `as` of `texts`.
void appendTexts(sd_bus_message* message, const char* key, const std::vector<std::string>& texts) {
  check(sd_bus_message_open_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv"));
  check(sd_bus_message_append_basic(message, SD_BUS_TYPE_STRING, key));
  check(sd_bus_message_open_container(message, SD_BUS_TYPE_VARIANT, "as"));
  check(sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, "s"));
  for (const std::string& text : texts) {
    check(sd_bus_message_append_basic(message, SD_BUS_TYPE_STRING, text.c_str()));
  }
  for (int level = 0; level < 3; ++level) check(sd_bus_message_close_container(message));
}

// appendPasteboard writes the a{sv} pasteboard {"public.file-url": as}, with the chosen folders
// beside it when a file was found in one.
void appendPasteboard(sd_bus_message* message, const ServicesCall& call) {
  check(sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, "{sv}"));
  std::vector<std::string> files;
  files.reserve(call.files.size());
  for (const Url& file : call.files) files.push_back(file.text());
  appendTexts(message, kFileUrlPasteboardKey, files);
  if (std::any_of(call.chosenFolders.begin(), call.chosenFolders.end(),
                  [](const std::string& folder) { return !folder.empty(); })) {
    appendTexts(message, kChosenFoldersPasteboardKey, call.chosenFolders);
  }
  check(sd_bus_message_close_container(message));
}

BusPtr openSessionBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) throw clientError(kNoBusSentence);
  return BusPtr(bus);
}

// callOnce sends `call` once, waiting at most `timeout`: sd_bus_call's result, the error in
// `error`.
int callOnce(sd_bus* bus, const ServicesCall& call, std::chrono::milliseconds timeout,
             ErrorSlot& error) {
  sd_bus_message* raw = nullptr;
  check(sd_bus_message_new_method_call(bus, &raw, call.busName.c_str(), kServicesObjectPath,
                                       kServicesInterface, kServicesConvertMethod));
  MessagePtr message(raw);
  appendPasteboard(message.get(), call);
  // The bus takes UTF-8 only; URL texts are ASCII, the user data is whatever the caller typed.
  const std::string userData = validUtf8(call.userData);
  check(sd_bus_message_append_basic(message.get(), SD_BUS_TYPE_STRING, userData.c_str()));

  sd_bus_message* reply = nullptr;
  const auto usec = static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 1)) * 1000U;
  const int result = sd_bus_call(bus, message.get(), usec, &error.value, &reply);
  sd_bus_message_unref(reply);
  return result;
}

// A provider the bus started that cannot serve ends at once; most often it was started from a
// package in the middle of being replaced, so one more start a moment later usually succeeds.
constexpr std::chrono::milliseconds kRestartPause{300};

bool childExited(const sd_bus_error& error) {
  return error.name != nullptr &&
         std::string_view(error.name) == "org.freedesktop.DBus.Error.Spawn.ChildExited";
}

// The provider serves one call at a time and answers any call that comes meanwhile with this
// sentence at once, queuing nothing for it; so the same call is sent again a moment later, for
// up to kBusyPatience, before the user is told. Ten selections converted at once from a file
// manager meet it nine times out of ten.
constexpr std::string_view kBusySentence =
    "The conversion add-on is finishing an update. Retry in a moment.";
constexpr std::chrono::milliseconds kBusyPatience{10'000};
constexpr std::chrono::milliseconds kFirstBusyPause{100};
constexpr std::chrono::milliseconds kLongestBusyPause{1'000};

bool busy(const sd_bus_error& error) {
  return error.name != nullptr && std::string_view(error.name) == kServicesFailedError &&
         error.message != nullptr && std::string_view(error.message) == kBusySentence;
}

// BusyPauses gives the pauses between calls met by the busy answer: growing by half each time
// up to a second, each with a random part, so that callers that met together do not come back
// together; none once kBusyPatience would be over.
class BusyPauses {
 public:
  BusyPauses() : random_(std::random_device{}()) {}

  std::optional<std::chrono::milliseconds> next() {
    using std::chrono::milliseconds;
    std::uniform_int_distribution<std::int64_t> spread(0, pause_.count() / 2);
    const milliseconds pause = pause_ + milliseconds(spread(random_));
    if (std::chrono::steady_clock::now() + pause > end_) return std::nullopt;
    pause_ = std::min(pause_ * 3 / 2, kLongestBusyPause);
    return pause;
  }

 private:
  std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + kBusyPatience;
  std::chrono::milliseconds pause_ = kFirstBusyPause;
  std::minstd_rand random_;
};

// missingLibraryError: when the bus could not start the provider because the loader does not
// find one of its libraries (a package built for another release, a library removed), the
// sentence that names it; it is also logged, since the provider itself never ran to do so.
std::optional<Error> missingLibraryError(const ServicesCall& call, const sd_bus_error& error) {
  const std::string_view name = error.name != nullptr ? error.name : "";
  if (call.provider.empty() || !startsWith(name, "org.freedesktop.DBus.Error.Spawn.")) {
    return std::nullopt;
  }
  const std::optional<std::string> line = missingLibrary(call.provider);
  if (!line) return std::nullopt;
  const std::string program = call.provider.filename().string();
  std::string sentence(kNotStartedSentence.substr(0, kNotStartedSentence.find('.')));
  sentence += ": " + program + ": " + *line;
  makeSystemLog(program)->write(LogPriority::error, sentence, std::nullopt);
  return clientError(sentence);
}

}  // namespace

void callServices(const ServicesCall& call) {
  BusPtr bus = openSessionBus();
  const auto start = std::chrono::steady_clock::now();
  ErrorSlot error;
  int result = callOnce(bus.get(), call, call.timeout, error);
  // The call never reached a provider (it ended before taking the name), so a second one cannot
  // convert anything twice.
  if (result < 0 && childExited(error.value)) {
    std::this_thread::sleep_for(kRestartPause);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    sd_bus_error_free(&error.value);
    result = callOnce(bus.get(), call, call.timeout - spent, error);
  }
  // A busy answer queued nothing, so the same call again cannot convert anything twice.
  BusyPauses pauses;
  while (result < 0 && busy(error.value)) {
    const std::optional<std::chrono::milliseconds> pause = pauses.next();
    if (!pause) break;
    std::this_thread::sleep_for(*pause);
    sd_bus_error_free(&error.value);
    result = callOnce(bus.get(), call, call.timeout, error);
  }
  if (result < 0) {
    // A connection that cannot be set up at all fails here rather than at open time.
    if (error.value.name == nullptr && (result == -ENOENT || result == -ECONNREFUSED)) {
      throw clientError(kNoBusSentence);
    }
    if (auto missing = missingLibraryError(call, error.value)) throw *missing;
    throw clientError(sentenceFor(error.value, result));
  }
}

}  // namespace platform
