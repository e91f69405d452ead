// tonebrook-preferences: the Tonebrook Preferences window, a program of its own that the
// converter never needs. Opened by `Tonebrook --preferences` and the desktop's application
// entry; a second start shows the one window again, read afresh from the file.
#include <adwaita.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/core/log.h"
#include "preferences/window.h"
#include "settings/settings_file.h"

namespace {

struct Program {
  std::unique_ptr<platform::Log> log = platform::makeSystemLog("Tonebrook");
  GtkWindow* window = nullptr;
};

void activate(GtkApplication* application, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  // Opened again: the file may have changed meanwhile (a --set, an edit), so the window is
  // built anew from it.
  if (program.window != nullptr) gtk_window_destroy(program.window);
  program.window = preferences::openWindow(
      application, settings::settingsPath(), [&program](std::string_view line) {
        program.log->write(platform::LogPriority::warning, line, std::nullopt);
      });
  g_object_add_weak_pointer(G_OBJECT(program.window), reinterpret_cast<gpointer*>(&program.window));
}

}  // namespace

int main(int argc, char** argv) {
  Program program;
  if (gtk_init_check() == FALSE) {
    // Without a display this was started from a terminal (a desktop always has one): the
    // sentence goes there.
    std::fputs(
        "tonebrook-preferences: Tonebrook Preferences needs a graphical session, and no "
        "display could be opened\n",
        stderr);
    return 1;
  }
  AdwApplication* application =
      adw_application_new("app.tonebrook.Preferences", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(activate), &program);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}
