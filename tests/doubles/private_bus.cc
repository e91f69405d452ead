/*
 * Starts a test's own dbus-daemon from a generated config, learns its address through a pipe, and
 * offers client-side helpers that talk to a bus by address through sd-bus. The constructor writes
 * bus.conf, spawns the daemon (through the launcher when one is given) with the pipe's write end
 * as its fd 3, and blocks until the daemon prints its address there. stop and the destructor
 * terminate and reap the daemon. callConvert and BusNameOwner each open a connection of their own
 * with openBus, so they share no connection state with the daemon object or with each other.
 * sd-bus reports failures as negative errno values, which the helpers turn into thrown errors or a
 * BusReply.
 */
#include "tests/doubles/private_bus.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <type_traits>

#include "platform/core/descriptor.h"
#include "platform/core/error.h"
#include "platform/core/services_names.h"

namespace platform::testing {
namespace {

// Only &, < and > are replaced, since the paths go into element text and never into attributes;
// "a&b" becomes "a&amp;b".
std::string xmlEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped += c;
  }
  return escaped;
}

// The socket is `directory/bus`, and the policy lets anyone own any name and send anywhere; a
// servicedir element is written only for a non-empty serviceDirectory.
std::filesystem::path writeConfig(const std::filesystem::path& directory,
                                  const std::filesystem::path& serviceDirectory) {
  const auto config = directory / "bus.conf";
  std::ofstream out(config);
  out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
         "  <type>session</type>\n  <listen>unix:path="
      << xmlEscaped((directory / "bus").string()) << "</listen>\n";
  if (!serviceDirectory.empty()) {
    out << "  <servicedir>" << xmlEscaped(serviceDirectory.string()) << "</servicedir>\n";
  }
  out << "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
  // A failed flush throws, so the daemon is never started on a truncated config.
  if (!out.flush()) throw Error(std::string(kPosixDomain), EIO, config.string() + ": not written");
  return config;
}

// readAddress reads the line the daemon prints once it listens; empty when it exited first.
std::string readAddress(int fd) {
  std::string line;
  char c = 0;
  ssize_t count = 0;
  // Reads one byte at a time so nothing past the newline is consumed; a read of 0 means every
  // write end is closed, and the newline itself is not kept.
  while ((count = ::read(fd, &c, 1)) != 0) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || c == '\n') break;
    line += c;
  }
  return line;
}

// Each step runs only while the previous one returned r >= 0, so r holds the first failure; on
// failure the half-made bus is released before errnoError gets the positive errno.
sd_bus* openBus(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0 && (r = sd_bus_set_address(bus, address.c_str())) >= 0 &&
      (r = sd_bus_set_bus_client(bus, 1)) >= 0) {
    r = sd_bus_start(bus);
  }
  if (r < 0) {
    sd_bus_unref(bus);
    throw errnoError(-r, address);
  }
  return bus;
}

// A string is sent as a variant holding "s"; a list opens the variant ("as"), then the array
// ("s"), appends each item and closes the two containers innermost first, so an empty list gives
// an empty array.
int appendValue(sd_bus_message* m, const BusPasteboardValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return sd_bus_message_append(m, "v", "s", text->c_str());
  }
  int r = sd_bus_message_open_container(m, 'v', "as");
  if (r < 0 || (r = sd_bus_message_open_container(m, 'a', "s")) < 0) return r;
  for (const auto& text : std::get<std::vector<std::string>>(value)) {
    if ((r = sd_bus_message_append(m, "s", text.c_str())) < 0) return r;
  }
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  return sd_bus_message_close_container(m);
}

// Writes a{sv} with one dict entry per pair in vector order; duplicate keys are sent as they
// stand, and the first negative result is returned.
int appendPasteboard(sd_bus_message* m, const BusPasteboard& pasteboard) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  for (const auto& [key, value] : pasteboard) {
    if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0 ||
        (r = sd_bus_message_append(m, "s", key.c_str())) < 0 || (r = appendValue(m, value)) < 0 ||
        (r = sd_bus_message_close_container(m)) < 0) {
      return r;
    }
  }
  return sd_bus_message_close_container(m);
}

}  // namespace

PrivateBus::PrivateBus(const std::filesystem::path& directory,
                       const std::filesystem::path& serviceDirectory,
                       const std::vector<std::string>& launcher) {
  const auto config = writeConfig(directory, serviceDirectory);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw errnoError(errno, "pipe");
  const Descriptor readEnd(pipe[0]);
  Descriptor writeEnd(pipe[1]);
  SpawnOptions options;
  options.arguments = launcher;
  // The launcher's words come first, so a launcher that ends by executing its arguments runs the
  // daemon; searchPath lets "dbus-daemon" be found on PATH.
  options.arguments.insert(
      options.arguments.end(),
      {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"});
  options.searchPath = true;
  // O_CLOEXEC keeps both pipe ends out of the child except this one, mapped to fd 3, where
  // --print-address=3 writes.
  options.passed = {{3, writeEnd.get()}};
  // Its complaints (such as an fd limit it may not raise) are no test's business: all its
  // streams stay on /dev/null.
  daemon_ = ChildProcess::spawn(options);
  writeEnd.reset();  // so that the read sees the end when the daemon exits first
  address_ = readAddress(readEnd.get());
  // An empty address means the daemon ended without printing one; stop reaps it before the throw.
  if (address_.empty()) {
    stop();
    throw Error(std::string(kLaunchDomain), 1, "dbus-daemon did not start");
  }
}

PrivateBus::~PrivateBus() {
  stop();
}

// Returns early when the daemon was already reaped or never started, so the failed constructor and
// the destructor can both call it.
void PrivateBus::stop() {
  if (daemon_.exitStatus() || daemon_.pid() < 0) return;
  daemon_.sendSignal(SIGTERM);
  try {
    daemon_.wait();
  } catch (const Error&) {  // NOLINT(bugprone-empty-catch): already reaped, nothing is left
  }
}

void PrivateBus::useAsSessionBus() const {
  useSessionBusAddress(address_);
}

void useSessionBusAddress(const std::string& address) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  ::unsetenv("DBUS_STARTER_ADDRESS");                        // NOLINT(concurrency-mt-unsafe)
}

BusReply callConvert(const std::string& address, const std::string& destination,
                     const BusPasteboard& pasteboard, const std::string& userData,
                     Seconds timeout) {
  sd_bus* bus = openBus(address);
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL without its C99 compound literal
  // The call carries two arguments, the a{sv} pasteboard and then the userData string.
  int r = sd_bus_message_new_method_call(bus, &call, destination.c_str(), kServicesObjectPath,
                                         kServicesInterface, kServicesConvertMethod);
  if (r >= 0 && (r = appendPasteboard(call, pasteboard)) >= 0 &&
      (r = sd_bus_message_append(call, "s", userData.c_str())) >= 0) {
    // Seconds become microseconds for sd_bus_call: 30 s gives 30,000,000.
    const auto usec = static_cast<std::uint64_t>(timeout.count() * 1e6);
    r = sd_bus_call(bus, call, usec, &error, &reply);
  }
  BusReply outcome;
  // A bus error supplies its name and message; a failure before any reply, such as building the
  // message, gives "errno" with the number as text, for example "22".
  if (r < 0) {
    outcome.errorName = error.name != nullptr ? error.name : "errno";
    outcome.errorMessage = error.message != nullptr ? error.message : std::to_string(-r);
  }
  // Everything is released on every path, success or not; the reply stays null when the call
  // failed.
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return outcome;
}

BusNameOwner::BusNameOwner(const std::string& address, const std::string& name)
    : bus_(openBus(address)) {
  // With no flags the request neither queues nor replaces, so a name someone already owns fails
  // here.
  const int r = sd_bus_request_name(bus_, name.c_str(), 0);
  if (r < 0) {
    sd_bus_flush_close_unref(bus_);
    throw errnoError(-r, name);
  }
}

BusNameOwner::~BusNameOwner() {
  // Closing the connection gives the name back to the bus.
  sd_bus_flush_close_unref(bus_);
}

}  // namespace platform::testing
